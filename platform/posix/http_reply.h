// The reply's head as the Linux transfer takes it in: libcurl hands over the header lines one at a time
// (status line first, each with its line end), and the header queries later read single values from the
// block that results. Kept apart from the transfer so that it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error_numbers.h"
#include "platform/posix/http_transfer.h"

namespace platform {

// The most bytes a reply's header block may take, as WinHTTP's own default limit for a response's headers
// (WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE). Headers that never end fail with 12182 once past it instead of
// filling memory until the deadline.
inline constexpr std::size_t http_header_block_limit = 65536;

// Adds one header line (with or without its CR LF) to the reply: a status line ("HTTP/...") starts a new
// block, as each interim (1xx) and final reply has its own, and takes the status from it; the empty line ends
// the block, which is then complete for a final reply (status 200 and up). False once the block has grown
// past http_header_block_limit.
bool take_header_line(http_reply_t& reply, const char* data, std::size_t length);

// The status code of a status line "HTTP/x.y nnn reason" (RFC 7230 section 3.1.2): the three digits after
// the first space; 0 when there are none.
long status_of(const std::string& line);

// The value of the last header named name (ASCII, any case) in the raw header block, without surrounding
// white space. RFC 7230 section 3.2: header-field = field-name ":" OWS field-value OWS.
bool find_header(const std::string& block, const char* name, std::string* value);

}  // namespace platform
