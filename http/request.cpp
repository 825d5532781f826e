// One request: open, add a header, send the body, check the status and read the reply body.
#include "http/request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "platform/error.h"
#include "platform/http.h"

namespace http {

const wchar_t verb_names[2][32] = {L"GET", L"POST"};

namespace {

// Pre-size for a reply without Content-Length.
constexpr std::size_t default_reserve = 4096;

[[noreturn]] void raise_last_error() {
  throw http_error_t(platform::last_error());
}

}  // namespace

request_t open_request(const connection_t& connection, std::int32_t verb_index) {
  request_t request(platform::http_open_request(connection.handle.get(), verb_names[verb_index],
                                                connection.target.url_path, connection.target.secure));
  if (!request) raise_last_error();
  return request;
}

bool add_header(const request_t& request, const std::wstring& name, const std::wstring& value) {
  const std::wstring line = name + L": " + value + L"\r\n";
  return platform::http_add_request_headers(request.get(), line.c_str(),
                                            static_cast<std::uint32_t>(line.size())) == 1;
}

bool query_header(const request_t& request, std::uint32_t level, header_buffer_t& buffer) {
  if (platform::http_query_headers(request.get(), level, buffer.data(), &buffer.length) == 1) return true;
  if (platform::last_error() != platform::http_error_insufficient_buffer) return false;
  // buffer.length now holds the bytes needed; one more try with a heap array of at least that size.
  buffer.heap.assign((buffer.length + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
  return platform::http_query_headers(request.get(), level, buffer.data(), &buffer.length) == 1;
}

std::int32_t parse_decimal(const wchar_t* text) {
  while (std::iswspace(static_cast<wint_t>(*text))) ++text;
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  std::int64_t value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    value = std::min<std::int64_t>(value * 10 + (*text - L'0'), std::int64_t{1} << 32);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

namespace {

// Hands the body to the platform and remembers whether it was the body that failed, so that the body's own
// failure can be raised instead of the platform's 12017. A source that delivers nothing before its end
// counts as failed too: the declared length can no longer be met.
class pulled_body_t final : public platform::http_body_source_t {
 public:
  explicit pulled_body_t(content_source_t& source) : source_(source) {}
  bool read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    *got = 0;
    if (!source_.read(buffer, count, got) || (count > 0 && *got == 0) || *got > count) {
      failed = true;
      return false;
    }
    return true;
  }
  bool failed = false;

 private:
  content_source_t& source_;
};

}  // namespace

std::int32_t send_request(const request_t& request, const std::wstring& extra_headers, content_source_t& body,
                          std::uint32_t total_length) {
  pulled_body_t pulled(body);
  // The declared total is the body alone (it becomes Content-Length, RFC 7230 section 3.3.2).
  if (!platform::http_send_request(request.get(), extra_headers.c_str(),
                                   static_cast<std::uint32_t>(extra_headers.size()), total_length, &pulled)) {
    if (pulled.failed) body.raise_failure();
    raise_last_error();
  }
  if (!platform::http_receive_response(request.get())) raise_last_error();

  header_buffer_t status_buffer;
  if (!query_header(request, platform::http_query_status_code, status_buffer)) raise_last_error();
  return parse_decimal(status_buffer.data());
}

std::vector<unsigned char> read_reply(const request_t& request) {
  // The raw header block is not used, but a reply whose headers cannot be read is a failure.
  header_buffer_t raw_headers_buffer;
  if (!query_header(request, platform::http_query_raw_headers_crlf, raw_headers_buffer)) raise_last_error();

  std::vector<unsigned char> reply;
  header_buffer_t length_buffer;
  std::size_t expected = default_reserve;
  if (query_header(request, platform::http_query_content_length, length_buffer)) {
    expected = static_cast<std::size_t>(std::max<std::int32_t>(0, parse_decimal(length_buffer.data())));
  }
  // Pre-sized to the announced length, but never beyond the bound, so that a bogus Content-Length cannot
  // demand gigabytes before a byte has arrived.
  reply.reserve(std::min<std::size_t>(expected, platform::http_reply_body_limit));

  std::size_t received = 0;
  std::uint32_t available = 0;
  if (!platform::http_query_data_available(request.get(), &available)) raise_last_error();
  while (available != 0) {
    // received never passes the bound, so the subtraction cannot wrap.
    if (available > platform::http_reply_body_limit - received) {
      throw http_error_t(platform::http_error_response_drain_overflow);
    }
    reply.resize(received + available);
    std::uint32_t read = 0;
    if (!platform::http_read_data(request.get(), reply.data() + received, available, &read))
      raise_last_error();
    received += read;
    available = 0;
    if (!platform::http_query_data_available(request.get(), &available)) raise_last_error();
  }
  reply.resize(received);
  return reply;
}

namespace {

// A redirect chain ends after this many redirects in a row, as WinHTTP's own policy does.
constexpr int max_redirects = 10;

// Error number for a body whose length does not fit the 32-bit count of the platform (ERROR_NOT_SUPPORTED).
constexpr std::uint32_t error_not_supported = 50;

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
  if (body.size() > UINT32_MAX) throw http_error_t(error_not_supported);
  const auto total_length = static_cast<std::uint32_t>(body.size());
  const connection_t* connection = &state.connection;
  connection_t redirected;
  for (int redirects = 0;; ++redirects) {
    target_t next;
    {
      // The request handle closes when request leaves this scope, also when a step throws.
      request_t request = open_request(*connection, state.verb_index);
      if (!add_header(request, header_name, header_value)) raise_last_error();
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
      if (redirects == max_redirects) throw http_error_t(platform::http_error_redirect_failed);
      split_url(url, next);
      if (connection->target.secure && !next.secure) throw http_error_t(platform::http_error_redirect_failed);
    }
    connection_t following;
    connect_to(state.session, next, following);
    redirected = std::move(following);
    connection = &redirected;
  }
}

}  // namespace http
