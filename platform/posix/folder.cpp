// Folder listing and attributes on Linux.
#include "platform/folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/posix/clock_ticks.h"
#include "platform/posix/mode_attributes.h"
#include "platform/text.h"

namespace platform {

bool list_folder(const std::wstring& folder, std::vector<std::wstring>* names) {
  names->clear();
  DIR* dir = ::opendir(to_native(folder).c_str());
  if (dir == nullptr) return false;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(from_native(name));
  }
  ::closedir(dir);
  return true;
}

bool path_attributes(const std::wstring& path, path_attributes_t* out) {
  struct stat st;
  if (::stat(to_native(path).c_str(), &st) != 0) return false;
  out->attributes = attributes_of_mode(st.st_mode);
  out->last_write = ticks_since_1970_t(ticks_since_1970(st.st_mtim));
  out->size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool folder_identity(const std::wstring& path, folder_identity_t* out) {
  struct stat st;
  if (::stat(to_native(path).c_str(), &st) != 0) return false;
  out->volume = static_cast<std::uint64_t>(st.st_dev);
  out->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace platform
