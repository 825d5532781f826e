// A small blocking HTTP client for one target URL: a request per call that streams its body with the full
// Content-Length, accepts nothing but status 200 and returns the whole reply body. Redirects that keep method
// and body (307, 308) are followed, at most 10 and never from https to http; every other status is a
// failure. Every failure raises http_error_t, apart from a body that cannot be read, which raises its own
// failure. Each request is one platform::http_exchange (platform/http.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http_error.h"
#include "http/url.h"
#include "platform/http.h"

namespace http {

// One part of a multipart form; all three are written to the body byte for byte, without escaping.
struct form_field_t {
  std::string name;
  std::string file_name;
  std::vector<unsigned char> content;
};

// A form field whose content is streamed from a body rather than held.
struct form_stream_field_t {
  form_stream_field_t(std::string name, std::string file_name, platform::http_body_t& content)
      : name(std::move(name)), file_name(std::move(file_name)), content(&content) {}
  std::string name;
  std::string file_name;
  platform::http_body_t* content;
};

// The verb every request of a client is sent with.
enum class verb_t { get, post };

// The four waits in milliseconds: name resolution, connection, sending, receiving. Once connected, the larger
// of sending and receiving also sets the window of the exchange's least rate (see platform/http.h).
using timeouts_t = platform::http_timeouts_t;

// The upload's time-outs: each of the four waits is bounded by three minutes.
inline constexpr int upload_timeout_ms = 180000;
inline constexpr timeouts_t upload_timeouts{upload_timeout_ms, upload_timeout_ms, upload_timeout_ms,
                                            upload_timeout_ms};

class http_client_t {
 public:
  // A client for url, every request sent with verb and the user agent "A WinHTTP download Program/1.0".
  // Throws http_error_t when the host or the path with query does not fit its 1024 characters (122).
  http_client_t(url_t url, verb_t verb);
  // The same for a URL given as text, split by parse_url; throws http_error_t with its number.
  http_client_t(const std::wstring& url, verb_t verb);

  // Sets the time-outs of the requests sent afterwards; without them the platform's defaults apply.
  void set_timeouts(const timeouts_t& timeouts) { timeouts_ = timeouts; }

  // Where the client's requests go.
  const url_t& target() const { return target_; }

  // Posts the fields as one multipart/form-data body (RFC 7578) and returns the reply body; throws
  // http_error_t for any failure and for every status other than 200.
  std::vector<unsigned char> post_form(const std::vector<form_field_t>& fields);

  // The same for one field whose content is read from its body while the request is sent: the request
  // carries the full Content-Length, then the form's head, the content in pieces and the form's tail, the
  // same bytes as the form above. A read that fails part-way abandons the request (the server never gets a
  // complete one) and raises the body's own failure.
  std::vector<unsigned char> post_form(const form_stream_field_t& field);

  // One whole exchange: sends body with the header "name: value" and returns the reply body for status 200.
  // A 307 or 308 reply with a Location repeats the request there with the same verb and body, at most 10
  // times in a row and never from https to http (both fail with 12156); every other status raises
  // http_error_t with it, 301, 302 and 303 included, since following them would drop the body. The body is
  // rewound before each send.
  std::vector<unsigned char> exchange(const std::wstring& header_name, const std::wstring& header_value,
                                      platform::http_body_t& body) const;

 private:
  url_t target_;
  verb_t verb_;
  std::optional<timeouts_t> timeouts_;
};

}  // namespace http
