// Held folders on Windows: only the path is kept, and every entry is reached by its full path.
#include "platform/held_folder.h"

#include <windows.h>

#include "platform/final_path.h"

namespace platform {

held_folder_t::~held_folder_t() = default;

// Nothing is opened and this never fails: only the path is kept, so a missing or unreachable
// folder shows up only later, when it is listed or looked up.
bool hold_folder(const std::wstring& folder, held_folder_t* out) {
  out->path_ = folder;
  return true;
}

// Parent and name are unused because every entry is reached by its full path; too_long is always
// cleared here.
bool hold_subfolder(const held_folder_t& /*parent*/, const std::wstring& /*name*/, const std::wstring& path,
                    held_folder_t* out, bool* too_long) {
  *too_long = false;
  return hold_folder(path, out);
}

// The folder is opened anew by its path on each call, so the answer follows whatever the path
// names at that moment.
bool held_folder_identity(const held_folder_t& folder, folder_identity_t* out) {
  return folder_identity(folder.path_, out);
}

bool held_folder_final_path(const held_folder_t& folder, std::wstring* out) {
  return final_path_of(folder.path_, out);
}

bool entry_is_link(const held_folder_t& /*folder*/, const std::wstring& /*name*/, const std::wstring& path) {
  return is_link(path);
}

bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names, bool* too_long) {
  names->clear();
  if (too_long != nullptr) *too_long = false;
  std::wstring pattern = folder.path_;
  // "C:\data" becomes "C:\data\*" and "C:\data\" stays "C:\data\*"; an empty path gives "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // Only a name beyond the length limit sets too_long; every other failure leaves it false.
    if (too_long != nullptr) *too_long = GetLastError() == ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  do {
    std::wstring name = data.cFileName;
    // continue in a do-while still evaluates the condition, so the search advances past the dot
    // entries.
    if (name == L"." || name == L"..") continue;
    names->push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool entry_attributes(const held_folder_t& /*folder*/, const std::wstring& /*name*/, const std::wstring& path,
                      path_attributes_t* out) {
  return path_attributes(path, out);
}

file_t open_entry_for_read(held_folder_t& /*folder*/, const std::wstring& /*name*/, const std::wstring& path,
                           std::int64_t* size, std::wstring* final_path, bool* told) {
  file_t file = open_for_read_share_all(path, size);
  *told = file.valid() && final_path_of_handle(file.get(), final_path);
  return file;
}

}  // namespace platform
