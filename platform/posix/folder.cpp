// Folder listing and attributes on Linux.
#include "platform/folder.h"

#include <dirent.h>
#include <sys/stat.h>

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
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes = attribute_directory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = attribute_archive;
  }
  if (attributes != 0 && !(st.st_mode & S_IWUSR)) attributes |= attribute_readonly;
  out->attributes = attributes;
  out->last_write = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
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
