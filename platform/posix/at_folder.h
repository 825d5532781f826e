// Lookups relative to a folder descriptor (AT_FDCWD: the current folder, as a path given alone), shared by
// the file, folder and held-folder services on Linux.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"

namespace platform {

// Opens native (a path, or a name relative to the folder descriptor at; AT_FDCWD for none) for reading
// while others may go on reading and writing it, with extra_flags added to the open's. Refused, as Windows
// refuses a file held with share mode 0, when one of our writers holds the file (create_exclusive_for_write),
// and for a folder. *size, when asked, gets the open file's size. When the open call itself fails,
// *open_errno (when asked) gets its errno; it is 0 otherwise.
file_t open_for_read_at(int at, const std::string& native, int extra_flags, std::int64_t* size,
                        int* open_errno = nullptr);

// path_attributes (folder.h) of native, relative to the folder descriptor at, links followed.
bool path_attributes_at(int at, const std::string& native, path_attributes_t* out);

}  // namespace platform
