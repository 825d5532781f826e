// HTTP on the platform: one exchange, the height of one request. The caller hands over where the request
// goes (as parts), its verb, header lines, body and time-outs, and gets back the reply's status, the headers
// it needs and, for status 200, the reply body, or the error number that ended the exchange.
//
// On Windows the exchange is one session of WinHTTP calls (platform/win32/http.cpp is the one place their
// order lives); on Linux it is one libcurl transfer whose failures are mapped to the same WinHTTP numbers in
// one table, so that both builds report the same numbers and write the same run-log texts. Redirects,
// which statuses count, the form and the error texts are the caller's (http/): the exchange never follows a
// redirect on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_numbers.h"

namespace platform {

// The least rate, in body bytes a second, that keeps an exchange alive once it is connected (see the
// deadline below): far below any live link, even a café's uplink shared by every PC at opening time, and far
// above a peer that only pretends to read or answer.
inline constexpr std::uint32_t http_floor_rate = 1024;

// The most reply body an exchange takes in. The run discards the reply, so a larger one, or one that never
// ends, fails with error_response_drain_overflow instead of filling memory or keeping the run alive.
inline constexpr std::uint32_t http_reply_body_limit = std::uint32_t{8} << 20;

// The body of a request: its size is known before anything is sent, read delivers its bytes in order, a
// piece at a time, so that it never has to be held whole; rewind goes back to the first byte, for a request
// that is repeated. The one body interface from the archive file to the wire.
class http_body_t {
 public:
  virtual std::uint64_t size() const = 0;
  virtual bool rewind() = 0;
  // Up to count bytes into buffer, *got of them delivered; false when they cannot be read.
  virtual bool read(void* buffer, std::uint32_t count, std::uint32_t* got) = 0;
  // Throws the failure behind a failed rewind or read, or a body that ended before its size.
  [[noreturn]] virtual void raise_failure() const = 0;

 protected:
  ~http_body_t() = default;
};

// The four waits in milliseconds: name resolution, connection, sending, receiving. 0 or less waits forever.
// The defaults are WinHTTP's own.
struct http_timeouts_t {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

struct http_request_t {
  std::wstring user_agent;
  std::wstring verb;  // "GET" or "POST"
  // Where to: the scheme, a host (an IPv6 literal in brackets), its port, and the path with its query as it
  // goes on the request line. The caller has validated them; each part is shorter than 1024 characters.
  bool secure = false;
  std::wstring host;
  std::uint16_t port = 0;
  std::wstring path;
  // Header lines "Name: value", without line ends, added to those the platform writes itself (Host,
  // User-Agent, Content-Length).
  std::vector<std::wstring> headers;
  // body_length bytes pulled from body while the request is sent; the request's Content-Length. Null sends
  // none.
  http_body_t* body = nullptr;
  std::uint32_t body_length = 0;
  // Set on the session before the request is opened, when given; the platform's defaults otherwise.
  std::optional<http_timeouts_t> timeouts;
};

struct http_result_t {
  // 0 when the exchange completed; else the WinHTTP number of the failure that ended it. A failure after the
  // reply's status arrived (a body cut short, a stall in it) leaves the status in place.
  std::uint32_t error = 0;
  // The request body failed to deliver its bytes (error is then 12017): the request was abandoned before it
  // was complete on the wire, and the body's own failure is what the caller reports.
  bool body_failed = false;
  // The reply's status; 0 when none arrived.
  std::int32_t status = 0;
  // For a 3xx reply, its Location header's value; empty when it has none.
  std::wstring location;
  // For status 200 only: the reply body, never more than http_reply_body_limit bytes.
  std::vector<unsigned char> body;
};

// Performs the one request and fills result; false exactly when result->error is not 0.
//
// The exchange runs under the deadline of platform/http_deadline.h, derived from the time-outs: it must be
// connected (name resolution and TLS included) within the connection time-out; once connected, the body must
// be delivered at no less than http_floor_rate bytes a second, averaged over a window as long as the larger
// of the sending and receiving time-outs; once it is delivered, the reply's headers are due within the
// receiving time-out, and its body must then keep the floor rate again. Any of these fails with 12002. A
// time-out of 0 or less leaves that part unbounded.
//
// A body that fails, or ends before body_length, abandons the request (nothing more is written, the request
// is never complete on the wire) and fails with 12017 and body_failed.
bool http_exchange(const http_request_t& request, http_result_t* result);

}  // namespace platform
