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
  friend bool hold_subfolder(const held_folder_t& parent, const std::wstring& name, const std::wstring& path,
                             held_folder_t* out, bool* too_long);
  friend bool held_folder_identity(const held_folder_t& folder, folder_identity_t* out);
  friend bool held_folder_final_path(const held_folder_t& folder, std::wstring* out);
  friend bool entry_is_link(const held_folder_t& folder, const std::wstring& name, const std::wstring& path);
  friend bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names, bool* too_long);
  friend bool entry_attributes(const held_folder_t& folder, const std::wstring& name,
                               const std::wstring& path, path_attributes_t* out);
  friend file_t open_entry_for_read(held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                                    std::int64_t* size, std::wstring* final_path, bool* told);

  std::wstring path_;
  native_handle_t handle_ = invalid_handle;  // Linux: the folder's descriptor
  bool readable_ = false;                    // Linux: opened for reading (a sub-folder), not as a path only
  // Linux: the folder's final path, asked once when the first entry is opened.
  enum class final_path_state_t { not_asked, known, unknown };
  final_path_state_t final_path_state_ = final_path_state_t::not_asked;
  std::wstring final_path_;
};

// Holds the folder at path. False when it cannot be held (missing, not a folder), which the walk treats as a
// folder that cannot be listed; out then holds nothing, and every call below on it fails.
bool hold_folder(const std::wstring& folder, held_folder_t* out);

// Holds the entry name of the held folder parent, a folder or a link to one (path is its full path). On Linux
// it is opened relative to the parent, so that no depth of the tree makes a path too long to reach it; on
// Windows by its path. False when it cannot be held, as for hold_folder; *too_long then tells whether that is
// because its path is too long or the tree too deep for the system (no failure of the folder itself).
bool hold_subfolder(const held_folder_t& parent, const std::wstring& name, const std::wstring& path,
                    held_folder_t* out, bool* too_long);

// The names of all entries of the folder, in the order the system delivers them, "." and ".." left out.
// False when the folder cannot be listed (missing, not a folder, access refused); *too_long (when asked)
// then tells whether the folder's path was too long for the system.
bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names, bool* too_long = nullptr);

// The identity of the held folder itself (folder.h); false when it cannot be told.
bool held_folder_identity(const held_folder_t& folder, folder_identity_t* out);

// Where the held folder really lies, links resolved (final_path.h); false when the system cannot tell.
bool held_folder_final_path(const held_folder_t& folder, std::wstring* out);

// Whether the folder's entry name is itself a symbolic link, junction or other reparse point (not followed).
bool entry_is_link(const held_folder_t& folder, const std::wstring& name, const std::wstring& path);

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
