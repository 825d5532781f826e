// The executable's folder on Linux, from /proc/self/exe.
#include "platform/module.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {

std::wstring module_folder() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither terminates nor reports truncation, so a result that fills the whole buffer
    // may be cut short; the loop doubles the buffer and reads again.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return L"/";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      std::size_t slash = path.rfind('/');
      // The folder keeps its trailing slash: /usr/bin/tool gives /usr/bin/, and a failed read
      // gives /.
      path.resize(slash == std::string::npos ? 0 : slash + 1);
      if (path.empty()) path = "/";
      return from_native(path);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
