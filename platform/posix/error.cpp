// Error numbers on Linux: a per-thread number in the Windows numbering, kept by the seam's stand-ins, and the
// C library's descriptions of errno values for numbers outside the HTTP client's own table.
#include "platform/error.h"

#include <climits>
#include <cstring>

namespace platform {
namespace {
thread_local std::uint32_t thread_last_error = 0;
}  // namespace

std::uint32_t last_error() {
  return thread_last_error;
}

void set_last_error(std::uint32_t error) {
  thread_last_error = error;
}

bool system_error_text(std::uint32_t error, std::string* text) {
  text->clear();
  if (error > static_cast<std::uint32_t>(INT_MAX)) return false;
  // strerrordesc_np knows the errno values only and, unlike strerror, gives nothing for the others.
  const char* description = strerrordesc_np(static_cast<int>(error));
  if (description == nullptr || *description == '\0') return false;
  // The system texts of the Windows build end in a line break; keep the same form.
  text->assign(description);
  text->append("\r\n");
  return true;
}

}  // namespace platform
