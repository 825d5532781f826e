#include "http/http_error.h"

#include "http/error_texts.h"
#include "platform/error.h"

namespace http {

http_error_t::http_error_t(std::uint32_t error) : std::exception(), code_(error) {
  const auto& table = winhttp_error_texts();
  const auto found = table.find(static_cast<std::int32_t>(error));
  message_ = "Win32 Error(" + std::to_string(error) + ")";
  if (found != table.end()) {
    message_ += " " + found->second;
    return;
  }
  // The system's text is taken as delivered, line break included; without one the text ends in ") : ".
  std::string system_text;
  platform::system_error_text(error, &system_text);
  message_ += " : " + system_text;
}

http_error_t::http_error_t(http_status_t status)
    : std::exception(), code_(static_cast<std::uint32_t>(status)) {
  const auto& table = http_status_texts();
  const auto found = table.find(static_cast<std::int32_t>(status));
  if (found != table.end()) message_ = found->second;
}

}  // namespace http
