// One request: open, add a header, send the body, check the status and read the reply body.
#include "http/request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "platform/error.h"
#include "platform/error_numbers.h"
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
  if (platform::last_error() != platform::error_insufficient_buffer) return false;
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
      throw http_error_t(platform::error_response_drain_overflow);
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

}  // namespace http
