// A folder held while the collection walk goes through its entries.
//
// On Linux the folder is held open, and its entries are asked and opened relative to it: each lookup walks
// one name instead of the whole path, and a file opened that way lies in the folder that was opened, whatever
// becomes of the names above it meanwhile. A file opened by its own name (no link) therefore lies at the
// folder's final path and that name, so the walk need not ask the system for every file's final path. On
// Windows nothing is held: every entry is reached by its full path, with the same calls as a path given alone
// (FindFirstFileExW, GetFileAttributesExW, CreateFileW, GetFinalPathNameByHandleW).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"

namespace platform {

class held_folder_t {
 public:
  held_folder_t() = default;
  ~held_folder_t();
  held_folder_t(const held_folder_t&) = delete;
  held_folder_t& operator=(const held_folder_t&) = delete;

 private:
  friend bool hold_folder(const std::wstring& folder, held_folder_t* out);
  friend bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names);
  friend bool entry_attributes(const held_folder_t& folder, const std::wstring& name,
                               const std::wstring& path, path_attributes_t* out);
  friend file_t open_entry_for_read(held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                                    std::int64_t* size, std::wstring* final_path, bool* told);

  std::wstring path_;
  native_handle_t handle_ = invalid_handle;  // Linux: the folder's descriptor
  // Linux: the folder's final path, asked once when the first entry is opened.
  enum class final_path_state_t { not_asked, known, unknown };
  final_path_state_t final_path_state_ = final_path_state_t::not_asked;
  std::wstring final_path_;
};

// Holds the folder at path. False when it cannot be held (missing, not a folder), which the walk treats as a
// folder that cannot be listed; out then holds nothing, and every call below on it fails.
bool hold_folder(const std::wstring& folder, held_folder_t* out);

// The names of all entries of the folder, in the order the system delivers them, "." and ".." left out.
// False when the folder cannot be listed (missing, not a folder, access refused).
bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names);

// path_attributes (folder.h) of the folder's entry name, links followed. path is the entry's full path: the
// folder's path joined with name.
bool entry_attributes(const held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                      path_attributes_t* out);

// open_for_read_share_all (file.h) of the folder's entry name, with the size the open file has in *size (-1
// when it cannot be told) and where the opened file really lies, links resolved, in *final_path; *told is
// false when the system cannot tell that. path is the entry's full path, as above.
file_t open_entry_for_read(held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                           std::int64_t* size, std::wstring* final_path, bool* told);

}  // namespace platform
