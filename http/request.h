// The request engine's inner steps, used by the sending operations of http_client_t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace http {

// The request verbs by verb index: 0 "GET", 1 "POST".
extern const wchar_t verb_names[2][32];

// What an http_client_t holds, in this order; members are destroyed in reverse, so the connection (its
// target, then its handle) goes before the session.
struct http_client_t::state_t {
  winhttp_handle_t session;
  connection_t connection;
  std::int32_t verb_index = 0;  // into verb_names
};

// The handle of one request; it lives inside one sending operation.
using request_t = winhttp_handle_t;

// Buffer of one header query: 4096 wide characters in place, of which 4096 bytes are declared to the query,
// and a heap array used only when the value needs more.
struct header_buffer_t {
  wchar_t fixed[4096] = {};
  std::uint32_t length = 4096;
  std::vector<wchar_t> heap;

  wchar_t* data() { return heap.empty() ? fixed : heap.data(); }
};

// Opens a request on the connection with the verb at verb_index; throws http_error_t.
request_t open_request(const connection_t& connection, std::int32_t verb_index);

// Adds the header line "name: value\r\n"; true exactly when the platform reported success.
bool add_header(const request_t& request, const std::wstring& name, const std::wstring& value);

// Queries one header level into the buffer, growing into the heap once when the value does not fit.
// On false the reason is the thread's last error.
bool query_header(const request_t& request, std::uint32_t level, header_buffer_t& buffer);

// Decimal text to a number like atoi: leading white space, one sign, digits up to the first other character;
// no digits give 0. Values beyond 32 bits are clamped.
std::int32_t parse_decimal(const wchar_t* text);

// Splits url into target; the host name and the path with its query must each fit 1024 characters with the
// terminator, else the split fails with 122. Throws http_error_t.
void split_url(const std::wstring& url, target_t& target);

// Connects the session to the target's host (no traffic yet) and keeps the target with the connection;
// throws http_error_t.
void connect_to(const winhttp_handle_t& session, const target_t& target, connection_t& connection);

// Sends the request with total_length bytes of body pulled from body and waits for the reply's head; returns
// the parsed status. Throws http_error_t, or body's own failure when the body could not be read.
std::int32_t send_request(const request_t& request, const std::wstring& extra_headers, content_source_t& body,
                          std::uint32_t total_length);

// For a reply with status 200: checks that its headers can be read and reads the whole body; throws
// http_error_t.
std::vector<unsigned char> read_reply(const request_t& request);

// A Location value resolved against the URL of the request it answers (RFC 3986 section 5.2, without
// dot-segment removal): absolute as it is, scheme-relative with from's scheme, an absolute path on from's
// origin, a query or relative path against from's path. The fragment is dropped; empty for an empty value.
std::wstring resolve_location(const target_t& from, const std::wstring& location);

// The URL a 307 or 308 reply sends the request on to; false when the reply has no usable Location.
bool redirect_url(const request_t& request, const target_t& from, std::wstring* url);

// One whole exchange on the client's connection: opens a request, adds the header "name: value", sends body
// and returns the reply body for status 200. A 307 or 308 reply with a Location repeats the request there
// with the same verb and body, at most 10 times in a row and never from https to http (both fail with
// 12156); every other status raises http_error_t with it, 301, 302 and 303 included, since following them
// would drop the body. Body is rewound before each send.
std::vector<unsigned char> exchange(const http_client_t::state_t& state, const std::wstring& header_name,
                                    const std::wstring& header_value, content_source_t& body);

}  // namespace http
