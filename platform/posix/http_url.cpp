// Splitting a URL on Linux, as WinHttpCrackUrl does with flags 0 and only host name and path asked for.
#include <cwctype>

#include "platform/http.h"
#include "platform/posix/fail.h"

namespace platform {
namespace {

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Copies text with its terminator into a caller buffer of capacity characters; false when it does not fit.
bool copy_part(const std::wstring& text, wchar_t* buffer, std::uint32_t capacity) {
  if (text.size() + 1 > capacity) return false;
  if (buffer == nullptr) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = L'\0';
  return true;
}

// The port of an authority: decimal digits, 1 to 65535. An empty port text means the scheme's default.
bool parse_port(const std::wstring& text, std::uint16_t* port) {
  if (text.empty()) return true;
  unsigned long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned long>(c - L'0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool http_crack_url(const std::wstring& url, http_url_parts_t* parts) {
  // RFC 3986 section 3: scheme ":" "//" authority path-abempty [ "?" query ] [ "#" fragment ].
  const std::size_t colon = url.find(L':');
  if (colon == std::wstring::npos) return fail(error_unrecognized_scheme);
  const std::wstring scheme = lower(url.substr(0, colon));
  if (scheme == L"http") {
    parts->scheme = http_scheme_http;
    parts->port = 80;
  } else if (scheme == L"https") {
    parts->scheme = http_scheme_https;
    parts->port = 443;
  } else {
    return fail(error_unrecognized_scheme);
  }
  if (url.compare(colon + 1, 2, L"//") != 0) return fail(error_invalid_url);

  const std::size_t authority_start = colon + 3;
  std::size_t authority_end = url.find_first_of(L"/?#", authority_start);
  if (authority_end == std::wstring::npos) authority_end = url.size();
  std::wstring authority = url.substr(authority_start, authority_end - authority_start);
  // Section 3.2.1: user information ends at the last "@" of the authority.
  const std::size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);

  // Section 3.2.2: an IPv6 literal keeps its brackets; the port follows the closing one.
  std::size_t port_colon = std::wstring::npos;
  if (!authority.empty() && authority[0] == L'[') {
    const std::size_t close = authority.find(L']');
    if (close == std::wstring::npos) return fail(error_invalid_url);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != L':') return fail(error_invalid_url);
      port_colon = close + 1;
    }
  } else {
    port_colon = authority.find(L':');
  }
  std::wstring host = authority.substr(0, port_colon);
  if (port_colon != std::wstring::npos && !parse_port(authority.substr(port_colon + 1), &parts->port)) {
    return fail(error_invalid_url);
  }
  if (host.empty()) return fail(error_invalid_url);

  const std::wstring path = url.substr(authority_end);
  if (!copy_part(host, parts->host_name, parts->host_name_capacity)) return fail(error_insufficient_buffer);
  if (!copy_part(path, parts->url_path, parts->url_path_capacity)) return fail(error_insufficient_buffer);
  return true;
}

}  // namespace platform
