#include "upload/run_log.h"

#include <cstring>
#include <new>

#include "platform/file.h"
#include "upload/paths.h"

namespace upload {

std::string run_log_line(const std::string& message) {
  std::string line;
  line.reserve(message.size() + 2);
  for (char c : message) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += "\r\n";
  return line;
}

const char* failure_text(const std::exception& failure) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return "bad allocation";
  return failure.what();
}

void append_run_log(const std::wstring& folder, const char* message) noexcept {
  try {
    const std::wstring path = join_path(folder, L"log/upload_log.log");
    platform::append_to_file(path, run_log_line(std::string(message, std::strlen(message))));
  } catch (...) {
    // Out of memory while building the line: the message is lost, like any other failure to log.
  }
}

}  // namespace upload
