// One whole exchange: the request, and the redirects that keep method and body.
#include <cstdint>
#include <cwctype>

#include "http/request.h"
#include "platform/error.h"
#include "platform/error_numbers.h"
#include "platform/http.h"

namespace http {

namespace {

// A redirect chain ends after this many redirects in a row, as WinHTTP's own policy does.
constexpr int max_redirects = 10;

bool has_scheme(const std::wstring& reference) {
  // RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  if (reference.empty() || !std::iswalpha(static_cast<wint_t>(reference[0]))) return false;
  for (wchar_t c : reference) {
    if (c == L':') return true;
    if (!(std::iswalnum(static_cast<wint_t>(c)) || c == L'+' || c == L'-' || c == L'.')) return false;
  }
  return false;
}

// "http://host:port" of the target, the host bracketed when it is an IPv6 address.
std::wstring origin_of(const target_t& target) {
  const std::wstring host(target.host_name);
  const bool bracket = host.find(L':') != std::wstring::npos && host[0] != L'[';
  return std::wstring(target.secure ? L"https://" : L"http://") + (bracket ? L"[" + host + L"]" : host) +
         L":" + std::to_wstring(target.port);
}

}  // namespace

std::wstring resolve_location(const target_t& from, const std::wstring& location_value) {
  const std::wstring location = location_value.substr(0, location_value.find(L'#'));
  if (location.empty()) return std::wstring();
  if (has_scheme(location)) return location;
  if (location.compare(0, 2, L"//") == 0) return std::wstring(from.secure ? L"https:" : L"http:") + location;
  if (location[0] == L'/') return origin_of(from) + location;
  std::wstring path(from.url_path);
  path = path.substr(0, path.find(L'?'));
  if (path.empty()) path = L"/";
  if (location[0] == L'?') return origin_of(from) + path + location;
  return origin_of(from) + path.substr(0, path.rfind(L'/') + 1) + location;
}

bool redirect_url(const request_t& request, const target_t& from, std::wstring* url) {
  header_buffer_t location_buffer;
  if (!query_header(request, platform::http_query_location, location_buffer)) return false;
  *url = resolve_location(from, location_buffer.data());
  return !url->empty();
}

std::vector<unsigned char> exchange(const http_client_t::state_t& state, const std::wstring& header_name,
                                    const std::wstring& header_value, content_source_t& body) {
  // A body whose length does not fit the platform's 32-bit count cannot be sent.
  if (body.size() > UINT32_MAX) throw http_error_t(platform::error_not_supported);
  const auto total_length = static_cast<std::uint32_t>(body.size());
  const connection_t* connection = &state.connection;
  connection_t redirected;
  for (int redirects = 0;; ++redirects) {
    target_t next;
    {
      // The request handle closes when request leaves this scope, also when a step throws.
      request_t request = open_request(*connection, state.verb_index);
      if (!add_header(request, header_name, header_value)) throw http_error_t(platform::last_error());
      if (!body.rewind()) body.raise_failure();
      const std::int32_t status = send_request(request, std::wstring(), body, total_length);
      if (status == 200) return read_reply(request);
      // 301, 302 and 303 would go on with GET and no body (RFC 7231 section 6.4): the upload would be lost
      // while the final reply might say 200. Only 307 and 308 keep method and body (RFC 7231 6.4.7, RFC
      // 7538).
      std::wstring url;
      if ((status != 307 && status != 308) || !redirect_url(request, connection->target, &url)) {
        throw http_error_t(http_status_t{status});
      }
      if (redirects == max_redirects) throw http_error_t(platform::error_redirect_failed);
      split_url(url, next);
      if (connection->target.secure && !next.secure) throw http_error_t(platform::error_redirect_failed);
    }
    connection_t following;
    connect_to(state.session, next, following);
    redirected = std::move(following);
    connection = &redirected;
  }
}

}  // namespace http
