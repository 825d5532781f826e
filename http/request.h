// The request engine's inner steps, used by the sending operations of http_client_t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace http {

// The request verbs by verb index: 0 "GET", 1 "POST".
extern const wchar_t verb_names[2][32];

// What an http_client_t holds, in this order; members are destroyed in reverse, so the connection (its copy
// of the target, then its handle) goes before the target and the session.
struct http_client_t::state_t {
  winhttp_handle_t session;
  target_t target;
  connection_t connection;
  std::int32_t verb_index = 0;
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

// Sends the request with the body, requires status 200 and reads the whole reply body; throws http_error_t.
std::vector<unsigned char> send_request(const request_t& request, const std::wstring& extra_headers,
                                        const void* body, std::uint32_t body_length);

}  // namespace http
