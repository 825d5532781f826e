// The path-join rule and reading a whole file: the services every step of a run uses. (The executable's
// folder is platform::module_folder.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file.h"

namespace upload {

// left and right joined with one separator where neither brings one. On Windows forward slashes in either
// part become backslashes, so "log/upload_log.log" joins as log\upload_log.log.
std::wstring join_path(const std::wstring& left, const std::wstring& right);

// The whole file, byte for byte, read while others may go on reading and writing it. Exactly the bytes read
// come back: a file that shrank since its size was taken is not padded. Throws std::runtime_error
// "open file error " + the path in the ANSI code page when the file cannot be opened.
std::vector<unsigned char> read_file_bytes(const std::wstring& path);

// Opens a chosen file of a walk for reading, as read_file_bytes does, when it really lies inside the walked
// tree: the final path of the opened file (links resolved) must lie inside tree, itself a final path; where
// the system cannot tell the final path, the name must be no link. False, with *file untouched, when the file
// lies elsewhere. Throws like read_file_bytes when the file cannot be opened. *size gets the size the open
// file has (-1 when it cannot be told).
bool open_file_inside(const std::wstring& path, const std::wstring& tree, platform::file_t* file,
                      std::int64_t* size);

// A path as it stands in a run-log line: its ANSI text, with each carriage return or line feed (which a Linux
// file name may hold) written as '?', so that a name can never add lines to the run log.
std::string path_text(const std::wstring& path);

}  // namespace upload
