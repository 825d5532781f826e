// Error numbers on Windows: the thread's last error and FormatMessageA.
#include "platform/error.h"

#include <windows.h>

namespace platform {

std::uint32_t last_error() {
  return GetLastError();
}

void set_last_error(std::uint32_t error) {
  SetLastError(error);
}

bool system_error_text(std::uint32_t error, std::string* text) {
  text->clear();
  char* buffer = nullptr;
  // ALLOCATE_BUFFER | IGNORE_INSERTS | FROM_SYSTEM (0x1300), the system's default language.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
      error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (buffer != nullptr) {
    if (length > 0) text->assign(buffer, length);
    LocalFree(buffer);
  }
  return !text->empty();
}

}  // namespace platform
