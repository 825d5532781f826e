// The client: where its requests go, and the exchange with its redirects.
#include "http/http_client.h"

#include "platform/error_numbers.h"

namespace http {
namespace {

const wchar_t user_agent[] = L"A WinHTTP download Program/1.0";

// A redirect chain ends after this many redirects in a row, as WinHTTP's own policy does.
constexpr int max_redirects = 10;

// Throws when url cannot be sent to.
void check_fits(const url_t& url) {
  if (const std::uint32_t error = check_url_fits(url)) throw http_error_t(error);
}

url_t parsed(const std::wstring& text) {
  url_t url;
  std::uint32_t error = 0;
  if (!parse_url(text, &url, &error)) throw http_error_t(error);
  return url;
}

}  // namespace

http_client_t::http_client_t(url_t url, verb_t verb) : target_(std::move(url)), verb_(verb) {
  check_fits(target_);
}

http_client_t::http_client_t(const std::wstring& url, verb_t verb) : http_client_t(parsed(url), verb) {}

std::vector<unsigned char> http_client_t::exchange(const std::wstring& header_name,
                                                   const std::wstring& header_value,
                                                   platform::http_body_t& body) const {
  // A body whose length does not fit the platform's 32-bit count cannot be sent.
  if (body.size() > UINT32_MAX) throw http_error_t(platform::error_not_supported);
  platform::http_request_t request;
  request.user_agent = user_agent;
  request.verb = verb_ == verb_t::post ? L"POST" : L"GET";
  request.headers.push_back(header_name + L": " + header_value);
  request.body = &body;
  request.body_length = static_cast<std::uint32_t>(body.size());
  request.timeouts = timeouts_;
  url_t url = target_;
  for (int redirects = 0;; ++redirects) {
    request.secure = url.secure;
    request.host = url.host;
    request.port = url.port;
    request.path = url.path;
    if (!body.rewind()) body.raise_failure();
    platform::http_result_t result;
    const bool done = platform::http_exchange(request, &result);
    if (result.body_failed) body.raise_failure();
    if (!done) throw http_error_t(result.error);
    if (result.status == 200) return std::move(result.body);
    // 301, 302 and 303 would go on with GET and no body (RFC 7231 section 6.4): the upload would be lost
    // while the final reply might say 200. Only 307 and 308 keep method and body (RFC 7231 6.4.7, RFC 7538).
    const std::wstring next = resolve_location(url, result.location);
    if ((result.status != 307 && result.status != 308) || next.empty()) {
      throw http_error_t(http_status_t{result.status});
    }
    if (redirects == max_redirects) throw http_error_t(platform::error_redirect_failed);
    url_t following = parsed(next);
    check_fits(following);
    if (url.secure && !following.secure) throw http_error_t(platform::error_redirect_failed);
    url = std::move(following);
  }
}

}  // namespace http
