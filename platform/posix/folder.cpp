// Attributes and identities of paths on Linux.
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/at_folder.h"
#include "platform/posix/clock_ticks.h"
#include "platform/posix/mode_attributes.h"
#include "platform/text.h"

namespace platform {

bool path_attributes_at(int at, const std::string& native, path_attributes_t* out) {
  struct stat st;
  // Flags 0 make fstatat follow a final link, so a link reports its target's attributes; with
  // AT_FDCWD a relative name resolves as stat would resolve it.
  if (::fstatat(at, native.c_str(), &st, 0) != 0) return false;
  out->attributes = attributes_of_mode(st.st_mode);
  out->last_write = ticks_since_1970_t(ticks_since_1970(st.st_mtim));
  out->size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool path_attributes(const std::wstring& path, path_attributes_t* out) {
  return path_attributes_at(AT_FDCWD, to_native(path), out);
}

bool folder_identity(const std::wstring& path, folder_identity_t* out) {
  struct stat st;
  // stat follows links, so a link and its target give the same device and inode pair, and two
  // paths share an identity exactly when that pair matches.
  if (::stat(to_native(path).c_str(), &st) != 0) return false;
  out->volume = static_cast<std::uint64_t>(st.st_dev);
  out->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace platform
