// Held folders on Linux: a path descriptor of the folder, and every entry looked up relative to it.
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/final_path.h"
#include "platform/posix/at_folder.h"
#include "platform/text.h"

namespace platform {

held_folder_t::~held_folder_t() {
  if (handle_ != invalid_handle) ::close(static_cast<int>(handle_));
}

bool hold_folder(const std::wstring& folder, held_folder_t* out) {
  // A path descriptor asks for no right on the folder itself: the folder's own permissions show in the calls
  // below, as they would for calls by path.
  const int fd = ::open(to_native(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (out->handle_ != invalid_handle) ::close(static_cast<int>(out->handle_));
  out->path_ = folder;
  out->handle_ = fd;
  out->readable_ = false;
  out->final_path_state_ = held_folder_t::final_path_state_t::not_asked;
  return true;
}

bool hold_subfolder(const held_folder_t& parent, const std::wstring& name, const std::wstring& path,
                    held_folder_t* out, bool* too_long) {
  *too_long = false;
  if (parent.handle_ == invalid_handle) return false;
  // Read access, unlike hold_folder's path descriptor: the listing is read through this descriptor, since
  // the folder's path may be too long to open. A folder that may be searched but not read cannot be listed
  // either way.
  const int fd = ::openat(static_cast<int>(parent.handle_), to_native(name).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Out of descriptors: one is held for each level of the walk, so the tree is deeper than the system lets
    // it go.
    *too_long = errno == ENAMETOOLONG || errno == EMFILE || errno == ENFILE;
    return false;
  }
  if (out->handle_ != invalid_handle) ::close(static_cast<int>(out->handle_));
  out->path_ = path;
  out->handle_ = fd;
  out->readable_ = true;
  out->final_path_state_ = held_folder_t::final_path_state_t::not_asked;
  return true;
}

bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names, bool* too_long) {
  names->clear();
  if (too_long != nullptr) *too_long = false;
  if (folder.handle_ == invalid_handle) return false;
  // A folder held by its path is listed by its path, not through the descriptor: opening "." below it would
  // also need the right to search the folder, and a folder that may be read but not searched must still
  // list, as it always did (its entries' attributes then cannot be read, which ends the walk). A sub-folder
  // is held with read access and listed through a copy of its descriptor.
  DIR* dir = nullptr;
  if (folder.readable_) {
    const int copy = ::fcntl(static_cast<int>(folder.handle_), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && (dir = ::fdopendir(copy)) == nullptr) ::close(copy);
    if (dir != nullptr) ::rewinddir(dir);
  } else {
    dir = ::opendir(to_native(folder.path_).c_str());
  }
  if (dir == nullptr) {
    if (too_long != nullptr) *too_long = errno == ENAMETOOLONG || errno == EMFILE || errno == ENFILE;
    return false;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(from_native(name));
  }
  ::closedir(dir);
  return true;
}

bool held_folder_identity(const held_folder_t& folder, folder_identity_t* out) {
  struct stat st;
  if (folder.handle_ == invalid_handle || ::fstat(static_cast<int>(folder.handle_), &st) != 0) return false;
  out->volume = static_cast<std::uint64_t>(st.st_dev);
  out->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool held_folder_final_path(const held_folder_t& folder, std::wstring* out) {
  return folder.handle_ != invalid_handle && final_path_of_handle(folder.handle_, out);
}

bool entry_is_link(const held_folder_t& folder, const std::wstring& name, const std::wstring& /*path*/) {
  struct stat st;
  return folder.handle_ != invalid_handle &&
         ::fstatat(static_cast<int>(folder.handle_), to_native(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         S_ISLNK(st.st_mode);
}

bool entry_attributes(const held_folder_t& folder, const std::wstring& name, const std::wstring& /*path*/,
                      path_attributes_t* out) {
  return folder.handle_ != invalid_handle &&
         path_attributes_at(static_cast<int>(folder.handle_), to_native(name), out);
}

file_t open_entry_for_read(held_folder_t& folder, const std::wstring& name, const std::wstring& /*path*/,
                           std::int64_t* size, std::wstring* final_path, bool* told) {
  *size = -1;
  *told = false;
  if (folder.handle_ == invalid_handle) return file_t();
  const int at = static_cast<int>(folder.handle_);
  const std::string native = to_native(name);
  int open_errno = 0;
  file_t file = open_for_read_at(at, native, O_NOFOLLOW, size, &open_errno);
  if (file.valid()) {
    // No link: the file is the folder's own entry, and lies where the folder lies.
    using state_t = held_folder_t::final_path_state_t;
    if (folder.final_path_state_ == state_t::not_asked) {
      folder.final_path_state_ =
          final_path_of_handle(folder.handle_, &folder.final_path_) ? state_t::known : state_t::unknown;
    }
    if (folder.final_path_state_ == state_t::known) {
      *final_path = folder.final_path_;
      if (final_path->empty() || final_path->back() != L'/') *final_path += L'/';
      *final_path += name;
      *told = true;
    }
    return file;
  }
  if (open_errno != ELOOP) return file;  // no such entry, refused, or held by one of our writers
  // A link (O_NOFOLLOW refuses it with ELOOP): followed, and the opened file asked where it lies.
  file = open_for_read_at(at, native, 0, size);
  if (file.valid()) *told = final_path_of_handle(file.get(), final_path);
  return file;
}

}  // namespace platform
