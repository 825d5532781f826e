// Held folders on Linux: a path descriptor of the folder, and every entry looked up relative to it.
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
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
  out->final_path_state_ = held_folder_t::final_path_state_t::not_asked;
  return true;
}

bool list_folder(const held_folder_t& folder, std::vector<std::wstring>* names) {
  names->clear();
  if (folder.handle_ == invalid_handle) return false;
  // Listed by its path, not through the descriptor: opening "." below it would also need the right to search
  // the folder, and a folder that may be read but not searched must still list, as it always did (its
  // entries' attributes then cannot be read, which ends the walk).
  DIR* dir = ::opendir(to_native(folder.path_).c_str());
  if (dir == nullptr) return false;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(from_native(name));
  }
  ::closedir(dir);
  return true;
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
