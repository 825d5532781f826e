#include "upload/upload_url.h"

#include <cstdint>
#include <stdexcept>

#include "platform/env.h"
#include "platform/text.h"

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
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::wstring upload_host() {
  std::wstring value = platform::environment_value(L"UPLOAD_HOST");
  return value.empty() ? std::wstring(LOG_UPLOAD_DEFAULT_HOST) : value;
}

namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// ASCII white space and the Unicode space characters (no-break, ideographic, line and paragraph separators,
// the typographic spaces, the byte-order mark).
bool is_space(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0 || u == 0x1680 || u == 0x180E ||
         (u >= 0x2000 && u <= 0x200B) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000 || u == 0xFEFF;
}

// host, [v6-host] or either with ":port".
bool is_host_and_port(const std::wstring& text) {
  std::size_t port_colon = std::wstring::npos;
  if (!text.empty() && text.front() == L'[') {
    std::size_t close = text.find(L']');
    if (close == std::wstring::npos || close == 1) return false;
    for (std::size_t i = 1; i < close; ++i) {
      wchar_t c = text[i];
      bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
      if (!hex && c != L':' && c != L'.') return false;
    }
    if (close + 1 < text.size()) {
      if (text[close + 1] != L':') return false;
      port_colon = close + 1;
    }
  } else {
    port_colon = text.find(L':');
    const std::size_t host_end = port_colon == std::wstring::npos ? text.size() : port_colon;
    if (host_end == 0) return false;
    for (std::size_t i = 0; i < host_end; ++i) {
      wchar_t c = text[i];
      if (c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA0) || is_space(c) || c == L'/' || c == L'\\' ||
          c == L'?' || c == L'#' || c == L'@' || c == L'[' || c == L']' || c == L'%') {
        return false;
      }
    }
  }
  if (port_colon == std::wstring::npos) return true;
  const std::wstring port = text.substr(port_colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::wstring upload_origin(const std::wstring& setting) {
  std::size_t first = 0;
  std::size_t last = setting.size();
  while (first < last && is_space(setting[first])) ++first;
  while (last > first && is_space(setting[last - 1])) --last;
  const std::wstring host = setting.substr(first, last - first);
  std::wstring scheme = L"http://";
  std::wstring rest = host;
  for (const wchar_t* prefix : {L"http://", L"https://"}) {
    if (starts_with(host, prefix)) {
      scheme = prefix;
      rest = host.substr(std::wstring(prefix).size());
    }
  }
  if (!is_host_and_port(rest)) {
    throw std::runtime_error("UPLOAD_HOST is not a host name with an optional port; nothing was sent");
  }
  return scheme + rest;
}

std::wstring upload_url(const std::wstring& host, const std::wstring& site_id, const std::wstring& token) {
  std::wstring url = upload_origin(host);
  url += L"/log/uploadNetbarLog?";
  url += L"netbar_id=" + percent_encode(site_id);
  url += L"&";
  url += L"netbar_token=" + percent_encode(token);
  return url;
}

}  // namespace upload
