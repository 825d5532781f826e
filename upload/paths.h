// The executable's folder, the path-join rule and reading a whole file: the services every step of a run uses.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace upload {

// The folder of the running executable, ending in the path separator.
std::wstring module_folder();

// left and right joined with one separator where neither brings one. On Windows forward slashes in either
// part become backslashes, so "log/upload_log.log" joins as log\upload_log.log.
std::wstring join_path(const std::wstring& left, const std::wstring& right);

// The whole file, byte for byte, read while others may go on reading and writing it. Exactly the bytes read
// come back: a file that shrank since its size was taken is not padded. Throws std::runtime_error
// "open file error " + the path in the ANSI code page when the file cannot be opened.
// spare_capacity reserves room behind the bytes, for a caller that frames them in place.
std::vector<unsigned char> read_file_bytes(const std::wstring& path, std::size_t spare_capacity = 0);

}  // namespace upload
