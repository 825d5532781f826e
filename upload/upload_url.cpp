/*
 * Builds where the archive is posted. upload_origin trims and parses the host setting into scheme,
 * host and port. upload_url adds the contract's path and a query whose two values are
 * percent-encoded byte by byte, so the server gets exactly the bytes the caller passed.
 */
#include "upload/upload_url.h"

#include <stdexcept>

#include "platform/env.h"
#include "platform/text.h"
#include "upload/contract.h"

#ifndef LOG_UPLOAD_DEFAULT_HOST
#define LOG_UPLOAD_DEFAULT_HOST L"127.0.0.1:8080"
#endif

namespace upload {

std::wstring percent_encode(const std::wstring& value) {
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char byte : platform::argument_bytes(value)) {
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      out += static_cast<wchar_t>(byte);
    } else {
      out += L'%';
      // The high nibble comes first: a space, byte 0x20, becomes %20.
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::wstring upload_host() {
  std::wstring value = platform::environment_value(L"UPLOAD_HOST");
  // An empty variable counts as unset, so the build's default is used.
  return value.empty() ? std::wstring(LOG_UPLOAD_DEFAULT_HOST) : value;
}

namespace {

// ASCII text, widened.
std::wstring ascii_text(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

}  // namespace

http::url_t upload_origin(const std::wstring& setting) {
  std::size_t first = 0;
  std::size_t last = setting.size();
  while (first < last && http::is_space(setting[first])) ++first;
  while (last > first && http::is_space(setting[last - 1])) --last;
  // A setting of white space only leaves an empty host, which the parse below refuses.
  const std::wstring host = setting.substr(first, last - first);
  http::url_t url;
  std::wstring rest = host;
  for (const wchar_t* prefix : {L"http://", L"https://"}) {
    if (starts_with(host, prefix)) {
      url.secure = prefix[4] == L's';
      rest = host.substr(std::wstring(prefix).size());
    }
  }
  // Set before parsing so that a setting without a port keeps the scheme's default one.
  url.port = http::default_port(url.secure);
  if (!http::parse_host_and_port(rest, &url.host, &url.port)) {
    throw std::runtime_error("UPLOAD_HOST is not a host name with an optional port; nothing was sent");
  }
  return url;
}

http::url_t upload_url(const std::wstring& host, const std::wstring& site_id, const std::wstring& token) {
  http::url_t url = upload_origin(host);
  // The query is joined from encoded parts: a site id "a b" gives netbar_id=a%20b.
  url.path = ascii_text(contract::path) + L"?";
  url.path += ascii_text(contract::site_key) + L"=" + percent_encode(site_id);
  url.path += L"&";
  url.path += ascii_text(contract::token_key) + L"=" + percent_encode(token);
  return url;
}

}  // namespace upload
