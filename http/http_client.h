// A small blocking HTTP client for one target URL: one session, one connection, and a request per call that
// streams its body with the full Content-Length, accepts nothing but status 200 and returns the whole reply
// body. Redirects that keep method and body (307, 308) are followed, at most 10 and never from https to
// http; every other status is a failure. Every failure raises http_error_t, apart from a body that cannot be
// read, which raises its own failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http_error.h"
#include "http/winhttp_handle.h"

namespace http {

// Wide characters of the host-name and of the path-with-query buffers, terminator included.
inline constexpr std::size_t url_part_capacity = 1024;

// The URL after splitting.
struct target_t {
  std::wstring url;                           // exactly as given to the client
  bool secure = false;                        // scheme https
  std::uint16_t port = 0;                     // explicit port, else the scheme's default
  wchar_t host_name[url_part_capacity] = {};  // zero-terminated
  wchar_t url_path[url_part_capacity] = {};   // path and query: everything after host and port
};

// The connection handle and the target it was made for; requests take object name and secure flag from here.
struct connection_t {
  winhttp_handle_t handle;
  target_t target;
};

// One part of a multipart form; all three are written to the body byte for byte, without escaping.
struct form_field_t {
  std::string name;
  std::string file_name;
  std::vector<unsigned char> content;
};

// Bytes a request sends, read while it goes out from wherever they lie (the archive on disk), so that they
// are never held whole. Their size is known before anything is sent; read delivers them in order; rewind
// goes back to the first byte, for a redirect that repeats the request.
class content_source_t {
 public:
  virtual ~content_source_t() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool rewind() = 0;
  // Up to count bytes into buffer, *got of them delivered; false when they cannot be read.
  virtual bool read(void* buffer, std::uint32_t count, std::uint32_t* got) = 0;
  // Throws the failure behind a failed rewind or read, or a source that ended before its size.
  [[noreturn]] virtual void raise_failure() const = 0;
};

// A form field whose content is streamed from a source rather than held.
struct form_stream_field_t {
  form_stream_field_t(std::string name, std::string file_name, content_source_t& content)
      : name(std::move(name)), file_name(std::move(file_name)), content(&content) {}
  std::string name;
  std::string file_name;
  content_source_t* content;
};

// The verb every request of a client is sent with.
enum class verb_t { get, post };

// The session's four waits in milliseconds: name resolution, connection, sending, receiving. 0 or less waits
// forever. Once connected, the larger of sending and receiving also sets the window of the exchange's least
// rate (see http_send_request in platform/http.h).
struct timeouts_t {
  int resolve = 0;
  int connect = 0;
  int send = 0;
  int receive = 0;
};

// The upload's time-outs: each of the four waits is bounded by three minutes.
inline constexpr int upload_timeout_ms = 180000;
inline constexpr timeouts_t upload_timeouts{upload_timeout_ms, upload_timeout_ms, upload_timeout_ms,
                                            upload_timeout_ms};

class http_client_t {
 public:
  // Opens the session with the user agent "A WinHTTP download Program/1.0", splits url and connects to its
  // host. Every request is sent with verb. Throws http_error_t.
  http_client_t(const std::wstring& url, verb_t verb);
  ~http_client_t();
  http_client_t(const http_client_t&) = delete;
  http_client_t& operator=(const http_client_t&) = delete;

  // Sets the session's time-outs, which apply to the requests sent afterwards. False when the platform
  // refuses them; the session then keeps the waits it had.
  bool set_timeouts(const timeouts_t& timeouts);

  // The split URL as the connection holds it.
  const target_t& target() const;

  // Posts the fields as one multipart/form-data body (RFC 7578) and returns the reply body; throws
  // http_error_t for any failure and for every status other than 200.
  std::vector<unsigned char> post_form(const std::vector<form_field_t>& fields);

  // The same for one field whose content is read from its source while the request is sent: the request
  // carries the full Content-Length, then the form's head, the content in pieces and the form's tail, the
  // same bytes as the form above. A read that fails part-way abandons the request (the server never gets a
  // complete one) and raises the source's own failure.
  std::vector<unsigned char> post_form(const form_stream_field_t& field);

  struct state_t;

 private:
  std::unique_ptr<state_t> state_;
};

}  // namespace http
