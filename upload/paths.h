// The path-join rule, opening a walk's file and a path's run-log text: the services every step of a run uses.
// (The executable's folder is platform::module_folder.)
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/held_folder.h"

namespace upload {

// left and right joined with one separator where neither brings one. On Windows forward slashes in either
// part become backslashes, so "log/upload_log.log" joins as log\upload_log.log.
std::wstring join_path(const std::wstring& left, const std::wstring& right);

// Opens a chosen file of a walk, the entry name of a held folder, for reading while others may go on reading
// and writing it, when it really lies inside the walked tree: the final path of the opened file (links
// resolved) must lie inside tree, itself a final path; where the system cannot tell the final path, the name
// must be no link. path is the entry's full path. False, with *file untouched, when the file lies elsewhere.
// Throws std::runtime_error "open file error " + path_text of the path when the file cannot be opened. *size
// gets the size the open file has (-1 when it cannot be told).
bool open_file_inside(platform::held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                      const std::wstring& tree, platform::file_t* file, std::int64_t* size);

// A path as it stands in a run-log line: its ANSI text, with each carriage return or line feed (which a Linux
// file name may hold) written as '?', so that a name can never add lines to the run log.
std::string path_text(const std::wstring& path);

}  // namespace upload
