// One HTTP transfer on libcurl, the Linux side of http_exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http.h"

namespace platform {

// Settings a session hands to its requests. Time-outs in milliseconds, 0 or less for none; the defaults are
// WinHTTP's (name resolution unlimited, connection 60 s, sending and receiving 30 s).
struct http_settings_t {
  std::string user_agent;
  int resolve_timeout = 0;
  int connect_timeout = 60000;
  int send_timeout = 30000;
  int receive_timeout = 30000;
};

// What is sent: verb, where to, the request target (path and query, already escaped), extra header lines and
// the body: body_length bytes pulled from body while they are sent (body stays the caller's; null sends
// none).
struct http_request_plan_t {
  http_settings_t settings;
  std::string verb;
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  std::string target;
  std::vector<std::string> headers;
  http_body_t* body = nullptr;
  std::uint32_t body_length = 0;
};

// What arrived for the final reply: the status, the raw header block (status line, header lines, empty line,
// each ended by CRLF), the body bytes, and the error, in the WinHTTP numbering, that ended the exchange (0
// when it completed). headers_complete tells whether the header block arrived whole before any failure;
// body_failed that the request body could not be read, which abandoned the exchange (error 12017).
struct http_reply_t {
  long status = 0;
  std::string header_block;
  bool headers_complete = false;
  std::vector<unsigned char> body;
  std::uint32_t error = 0;
  bool body_failed = false;
};

// Performs the one request, under the deadline of http_deadline_t, and fills reply. Redirects are not
// followed: a 3xx reply is the reply. Returns reply->error.
std::uint32_t perform_request(const http_request_plan_t& plan, http_reply_t* reply);

// The object name as it goes on the request line: UTF-8, with control characters, space, DEL and non-ASCII
// bytes percent-escaped (RFC 3986 section 2.1); an empty name or one that does not start with "/" gets one.
std::string escape_request_target(const std::wstring& object_name);

}  // namespace platform
