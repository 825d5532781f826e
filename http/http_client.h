// A small blocking HTTP client for one target URL: one session, one connection, and a request per call that
// sends its body in one piece, accepts nothing but status 200 and returns the whole reply body. Every failure
// raises http_error_t.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

class http_client_t {
 public:
  // Opens the session with the user agent "A WinHTTP download Program/1.0", splits url and connects to its
  // host. use_post non-zero sends requests with "POST", zero with "GET". Throws http_error_t.
  http_client_t(const std::wstring& url, int use_post);
  ~http_client_t();
  http_client_t(const http_client_t&) = delete;
  http_client_t& operator=(const http_client_t&) = delete;

  // The session handle, still owned by the client, for http_set_timeouts before a request is sent.
  platform::http_handle_t session_handle() const;

  // The split URL as the connection holds it.
  const target_t& target() const;

  // Posts the fields as one multipart/form-data body (RFC 7578) and returns the reply body; throws
  // http_error_t for any failure and for every status other than 200.
  std::vector<unsigned char> post_form(const std::vector<form_field_t>& fields);

  // The same, taking the fields over: a single field whose content has spare capacity for the form's framing
  // becomes the body in place, so a large archive is never held twice.
  std::vector<unsigned char> post_form(std::vector<form_field_t>&& fields);

  struct state_t;

 private:
  std::unique_ptr<state_t> state_;
};

}  // namespace http
