// Final paths on Linux: the kernel's own answer for an open descriptor, realpath for a name.
#include "platform/final_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {

bool final_path_of_handle(native_handle_t handle, std::wstring* out) {
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink neither terminates the name nor reports truncation, so a result that fills the
    // whole buffer may be cut short; only a shorter one is taken, otherwise the buffer doubles
    // (4096 becomes 8192) and the link is read again.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      *out = from_native(std::string(buffer.data(), static_cast<std::size_t>(n)));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool final_path_of(const std::wstring& path, std::wstring* out) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free once it is
  // converted.
  char* resolved = ::realpath(to_native(path).c_str(), nullptr);
  if (resolved == nullptr) return false;
  *out = from_native(resolved);
  ::free(resolved);
  return true;
}

bool is_link(const std::wstring& path) {
  struct stat st;
  // lstat examines the entry itself rather than its target; a missing path reads as no link.
  return ::lstat(to_native(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform
