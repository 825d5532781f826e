// The one exception type of the HTTP client.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace http {

// An HTTP status as parsed from a reply; a type of its own so that it never mixes with an error number.
enum class http_status_t : std::int32_t {};

class http_error_t : public std::exception {
 public:
  // From a platform error number (usually the thread's last error right after a failed call):
  // "Win32 Error(<number>) <table text>" for a number of winhttp_error_texts, else
  // "Win32 Error(<number>) : <system text>", the system text possibly empty. The number is unsigned decimal.
  explicit http_error_t(std::uint32_t error);

  // From a reply status other than 200: the status line of http_status_texts ("404 Not Found"), or an empty
  // text for a status the table lacks.
  explicit http_error_t(http_status_t status);

  const char* what() const noexcept override { return message_.c_str(); }

  // The error number, or the status as an unsigned number for an error built from a status.
  std::uint32_t code() const { return code_; }

 private:
  std::string message_;
  std::uint32_t code_;
};

}  // namespace http
