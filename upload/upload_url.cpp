#include "upload/upload_url.h"

#include "platform/env.h"
#include "platform/text.h"

#ifndef LOG_UPLOAD_DEFAULT_HOST
#define LOG_UPLOAD_DEFAULT_HOST L"127.0.0.1:8080"
#endif

namespace upload {

std::wstring percent_encode(const std::wstring& value) {
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char byte : platform::to_utf8(value)) {
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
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
}  // namespace

std::wstring upload_url(const std::wstring& host, const std::wstring& site_id, const std::wstring& token) {
  std::wstring url = starts_with(host, L"http://") || starts_with(host, L"https://") ? host : L"http://" + host;
  url += L"/log/uploadNetbarLog?";
  url += L"netbar_id=" + percent_encode(site_id);
  url += L"&";
  url += L"netbar_token=" + percent_encode(token);
  return url;
}

}  // namespace upload
