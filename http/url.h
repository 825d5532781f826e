// Where a request goes, as parts: scheme, host, port, and the path with its query. A URL is turned into parts
// once, here, and never rebuilt and split again on its way to the wire; the upload URL is built as parts from
// the start, and a redirect's Location is resolved into parts by the same rules.
#pragma once

#include <cstdint>
#include <string>

namespace http {

// Characters of the host name and of the path with its query, terminator included: what the Windows
// engine's buffers take, and so the bound on both systems.
inline constexpr std::size_t url_part_capacity = 1024;

struct url_t {
  bool secure = false;     // scheme https
  std::wstring host;       // a name, an IPv4 address, or an IPv6 literal in its brackets
  std::uint16_t port = 0;  // the explicit port, else the scheme's default
  std::wstring path;       // path and query (and fragment, when given): everything after host and port
};

// ASCII white space and the Unicode space characters (no-break, ideographic, line and paragraph separators,
// the typographic spaces, the byte-order mark): never part of a host.
bool is_space(wchar_t c);

// The scheme's default port.
std::uint16_t default_port(bool secure);

// host, [v6-literal], or either followed by ":port" (1 to 65535): a name holds no white space, control
// character, separator ("/", "\\", "?", "#", "@", "[", "]") or "%". On success the parts are stored.
bool parse_host_and_port(const std::wstring& text, std::wstring* host, std::uint16_t* port);

// Splits an absolute http or https URL (RFC 3986 section 3; user information is dropped). Fails with the
// number WinHTTP gives the same URL: 12006 for another or no scheme, 12005 for anything else malformed.
// Lengths are not checked here (see check_url_fits).
bool parse_url(const std::wstring& text, url_t* url, std::uint32_t* error);

// 0 when host and path fit url_part_capacity with their terminators, else 122 (ERROR_INSUFFICIENT_BUFFER);
// 12005 for an empty host.
std::uint32_t check_url_fits(const url_t& url);

// The URL as text: scheme, host, ":port" (always written), path.
std::wstring url_text(const url_t& url);

// A Location value resolved against the URL of the request it answers (RFC 3986 section 5.2, without
// dot-segment removal): absolute as it is, scheme-relative with from's scheme, an absolute path on from's
// origin, a query or relative path against from's path. The fragment is dropped; empty for an empty value.
std::wstring resolve_location(const url_t& from, const std::wstring& location);

}  // namespace http
