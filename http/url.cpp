// URL parts: the one parser of host and port, absolute URLs and redirect targets.
#include "http/url.h"

#include <cwctype>

#include "platform/error_numbers.h"

namespace http {
namespace {

bool starts_with_ignoring_case(const std::wstring& text, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// A colon must come before any character outside the scheme set: "mailto:x" has a scheme; "a/b:c"
// stops at "/" and "/a:b" at its first character, so neither has one; "abc" without a colon has
// none either.
bool has_scheme(const std::wstring& reference) {
  // RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  if (reference.empty() || !std::iswalpha(static_cast<wint_t>(reference[0]))) return false;
  for (wchar_t c : reference) {
    if (c == L':') return true;
    if (!(std::iswalnum(static_cast<wint_t>(c)) || c == L'+' || c == L'-' || c == L'.')) return false;
  }
  return false;
}

// "http://host:port" of the URL; a v6 literal keeps its brackets, and gets them when it came without.
std::wstring origin_of(const url_t& url) {
  const bool bracket = url.host.find(L':') != std::wstring::npos && url.host[0] != L'[';
  return std::wstring(url.secure ? L"https://" : L"http://") + (bracket ? L"[" + url.host + L"]" : url.host) +
         L":" + std::to_wstring(url.port);
}

}  // namespace

bool is_space(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0 || u == 0x1680 || u == 0x180E ||
         (u >= 0x2000 && u <= 0x200B) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000 || u == 0xFEFF;
}

std::uint16_t default_port(bool secure) {
  return secure ? 443 : 80;
}

// In brackets, only hex digits, ":" and "." are allowed, "[]" is rejected, and anything after "]"
// must start ":port". Otherwise the first colon ends the host, so an unbracketed "::1" leaves an
// empty host and fails. On false neither output is written, and *port is kept when no port is
// given, so the caller's default stays.
bool parse_host_and_port(const std::wstring& text, std::wstring* host, std::uint16_t* port) {
  std::size_t port_colon = std::wstring::npos;
  std::size_t host_end = text.size();
  if (!text.empty() && text.front() == L'[') {
    // RFC 3986 section 3.2.2: an IPv6 literal in brackets, the port after the closing one.
    const std::size_t close = text.find(L']');
    if (close == std::wstring::npos || close == 1) return false;
    for (std::size_t i = 1; i < close; ++i) {
      const wchar_t c = text[i];
      const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
      if (!hex && c != L':' && c != L'.') return false;
    }
    host_end = close + 1;
    if (host_end < text.size()) {
      if (text[host_end] != L':') return false;
      port_colon = host_end;
    }
  } else {
    port_colon = text.find(L':');
    if (port_colon != std::wstring::npos) host_end = port_colon;
    if (host_end == 0) return false;
    for (std::size_t i = 0; i < host_end; ++i) {
      const wchar_t c = text[i];
      if (c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA0) || is_space(c) || c == L'/' || c == L'\\' ||
          c == L'?' || c == L'#' || c == L'@' || c == L'[' || c == L']' || c == L'%') {
        return false;
      }
    }
  }
  std::uint32_t value = 0;
  if (port_colon != std::wstring::npos) {
    const std::wstring digits = text.substr(port_colon + 1);
    // Five digits at most keeps the value far from overflow before the range check: "99999" fails
    // it, and so do "0" and "65536".
    if (digits.empty() || digits.size() > 5) return false;
    for (wchar_t c : digits) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    if (value < 1 || value > 65535) return false;
  }
  *host = text.substr(0, host_end);
  if (port_colon != std::wstring::npos) *port = static_cast<std::uint16_t>(value);
  return true;
}

bool parse_url(const std::wstring& text, url_t* url, std::uint32_t* error) {
  // RFC 3986 section 3: scheme ":" "//" authority path-abempty [ "?" query ] [ "#" fragment ].
  const std::size_t colon = text.find(L':');
  url_t parts;
  if (colon != std::wstring::npos && colon == 5 && starts_with_ignoring_case(text, L"https")) {
    parts.secure = true;
  } else if (colon == std::wstring::npos || colon != 4 || !starts_with_ignoring_case(text, L"http")) {
    *error = platform::error_unrecognized_scheme;
    return false;
  }
  parts.port = default_port(parts.secure);
  *error = platform::error_invalid_url;
  if (text.compare(colon + 1, 2, L"//") != 0) return false;
  const std::size_t authority_start = colon + 3;
  std::size_t authority_end = text.find_first_of(L"/?#", authority_start);
  if (authority_end == std::wstring::npos) authority_end = text.size();
  std::wstring authority = text.substr(authority_start, authority_end - authority_start);
  // Section 3.2.1: user information ends at the last "@" of the authority; it is not sent.
  const std::size_t at = authority.rfind(L'@');
  // rfind keeps only what follows the last "@": "a@b@host" leaves "host".
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  if (!parse_host_and_port(authority, &parts.host, &parts.port)) return false;
  parts.path = text.substr(authority_end);
  *error = 0;
  *url = std::move(parts);
  return true;
}

std::uint32_t check_url_fits(const url_t& url) {
  if (url.host.empty()) return platform::error_invalid_url;
  // The +1 counts the terminator: a host of 1023 characters fits, one of 1024 does not. The
  // empty-host test comes first, so an empty host never reaches the size check.
  if (url.host.size() + 1 > url_part_capacity || url.path.size() + 1 > url_part_capacity) {
    return platform::error_insufficient_buffer;
  }
  return 0;
}

std::wstring url_text(const url_t& url) {
  return origin_of(url) + url.path;
}

// The tests run from most to least absolute. Against a path of "/a/b?x": "c" gives "/a/c", "?y"
// gives "/a/b?y", and "/z" keeps only the origin. A path that is empty before its "?" counts as
// "/".
std::wstring resolve_location(const url_t& from, const std::wstring& location_value) {
  const std::wstring location = location_value.substr(0, location_value.find(L'#'));
  if (location.empty()) return std::wstring();
  if (has_scheme(location)) return location;
  if (location.compare(0, 2, L"//") == 0) return std::wstring(from.secure ? L"https:" : L"http:") + location;
  if (location[0] == L'/') return origin_of(from) + location;
  std::wstring path = from.path.substr(0, from.path.find(L'?'));
  if (path.empty()) path = L"/";
  if (location[0] == L'?') return origin_of(from) + path + location;
  return origin_of(from) + path.substr(0, path.rfind(L'/') + 1) + location;
}

}  // namespace http
