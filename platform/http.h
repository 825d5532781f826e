// HTTP operations of the platform: the WinHTTP calls the request engine makes, one function each, with the
// same arguments and results. On Windows each is a thin call of WinHTTP. On Linux they sit on libcurl: the
// request is performed when it is sent, and status, headers and body are then served from what arrived.
// Every failure returns false (or a null handle) and leaves the reason, in the WinHTTP numbering, in the
// thread's last error (platform/error.h), so that both builds report the same numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_numbers.h"

namespace platform {

// A session, connection or request handle (HINTERNET on Windows). Null is no handle.
using http_handle_t = void*;

// Scheme numbers reported by http_crack_url.
inline constexpr int http_scheme_http = 1;
inline constexpr int http_scheme_https = 2;

// Information levels of http_query_headers, each answered as text.
inline constexpr std::uint32_t http_query_content_length = 5;
inline constexpr std::uint32_t http_query_status_code = 19;
inline constexpr std::uint32_t http_query_raw_headers_crlf = 22;
inline constexpr std::uint32_t http_query_location = 33;

// The least rate, in body bytes a second, that keeps an exchange alive once it is connected (see
// http_send_request): far below any live link, even a café's uplink shared by every PC at opening time, and
// far above a peer that only pretends to read or answer.
inline constexpr std::uint32_t http_floor_rate = 1024;

// The most reply body the client takes in. The run discards the reply, so a larger one, or one that never
// ends, fails with error_response_drain_overflow instead of filling memory or keeping the run alive.
// The Linux side, which holds the whole reply before it is read, stops taking bytes soon after this bound.
inline constexpr std::uint32_t http_reply_body_limit = std::uint32_t{8} << 20;

// WinHttpOpen: synchronous session with the default proxy setting and this user agent.
http_handle_t http_open(const std::wstring& user_agent);

// WinHttpCrackUrl with flags 0, asking for host name and path only, so that the path keeps the query string.
// The two buffers are filled with zero-terminated text; a part that does not fit its capacity (terminator
// included) fails with 122. Unknown schemes fail with 12006, other malformed URLs with 12005.
struct http_url_parts_t {
  wchar_t* host_name = nullptr;
  std::uint32_t host_name_capacity = 0;
  wchar_t* url_path = nullptr;
  std::uint32_t url_path_capacity = 0;
  int scheme = 0;
  std::uint16_t port = 0;
};
bool http_crack_url(const std::wstring& url, http_url_parts_t* parts);

// WinHttpConnect: a connection to host and port (no network traffic yet).
http_handle_t http_connect(http_handle_t session, const wchar_t* host_name, std::uint16_t port);

// WinHttpOpenRequest with the service's default HTTP version, no referrer, no accept types, and
// WINHTTP_FLAG_SECURE when secure. The request never follows a redirect on its own: a 3xx reply is handed to
// the caller like any other.
http_handle_t http_open_request(http_handle_t connection, const wchar_t* verb, const wchar_t* object_name,
                                bool secure);

// WinHttpAddRequestHeaders with WINHTTP_ADDREQ_FLAG_ADD; the line ends in "\r\n". Returns the call's BOOL.
int http_add_request_headers(http_handle_t request, const wchar_t* headers, std::uint32_t length);

// The body of a request, pulled in order while the request is sent, so that it never has to be held whole.
// read fills buffer with up to count bytes and sets *got; false when the bytes cannot be read.
class http_body_source_t {
 public:
  virtual bool read(void* buffer, std::uint32_t count, std::uint32_t* got) = 0;

 protected:
  ~http_body_source_t() = default;
};

// WinHttpSendRequest with no data in the call and total_length as the request's Content-Length, then
// WinHttpWriteData with the body's bytes as body delivers them, until total_length bytes are written. On
// Linux the whole exchange runs here: libcurl pulls the body through its read callback and takes in the
// reply. A body that fails, or ends before total_length, abandons the request (nothing more is written, the
// request is never complete on the wire) and fails with 12017; the caller closes the request.
//
// From here until the request is closed the exchange runs under the deadline of platform/http_deadline.h,
// derived from the session's time-outs: it must be connected (name resolution and TLS included) within the
// connection time-out; once connected, the body must be delivered at no less than http_floor_rate bytes a
// second, averaged over a window as long as the larger of the sending and receiving time-outs; once it is
// delivered, the reply's headers are due within the receiving time-out, and its body must then keep the floor
// rate again. Any of these fails with 12002, whichever call is waiting at the time (on Windows a watchdog
// closes the request handle, which cancels a blocked call). A time-out of 0 or less leaves that part
// unbounded.
bool http_send_request(http_handle_t request, const wchar_t* headers, std::uint32_t headers_length,
                       std::uint32_t total_length, http_body_source_t* body);

// WinHttpReceiveResponse: true once status line and headers have arrived.
bool http_receive_response(http_handle_t request);

// WinHttpQueryHeaders by level, no header name, no index. length is in bytes, both ways: the capacity on
// entry; on success the bytes written without the terminator; on failure 122 the bytes needed. Returns the
// BOOL.
int http_query_headers(http_handle_t request, std::uint32_t level, void* buffer, std::uint32_t* length);

// WinHttpQueryDataAvailable: the reply bytes that can be read now; 0 at the end of the body.
bool http_query_data_available(http_handle_t request, std::uint32_t* available);

// WinHttpReadData: reads up to count bytes; *read is the count actually read.
bool http_read_data(http_handle_t request, void* buffer, std::uint32_t count, std::uint32_t* read);

// WinHttpSetTimeouts in milliseconds: name resolution, connection, sending, receiving. 0 or less waits
// forever.
bool http_set_timeouts(http_handle_t session, int resolve, int connect, int send, int receive);

// WinHttpCloseHandle.
bool http_close_handle(http_handle_t handle);

}  // namespace platform
