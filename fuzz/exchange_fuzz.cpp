// Fuzz target for the request engine's policy over one exchange after another, without a network: this file
// stands in for platform::http_exchange with scripted results (an error, a status, a Location, a reply body,
// a body that failed). Checked, against a reference written from the rules:
//   - status 200 without an error returns exactly the scripted reply body;
//   - an error (with no status or status 200) is raised with its number, a failed request body with the
//     body's own failure;
//   - 307 and 308 with a Location that resolves to a usable URL repeat the request there, with the same verb,
//     header and body, rewound; at most 10 in a row and never from https to http (12156); a Location that
//     does not parse is raised with the parser's number;
//   - every other status is raised with itself, and no request follows it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/url.h"
#include "platform/http.h"

namespace {

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "exchange fuzz: %s (%lld)\n", what, detail);
  std::abort();
}

void check(bool condition, const char* what, long long detail = 0) {
  if (!condition) fail(what, detail);
}

struct body_failure_t {};

// The request body: a few bytes; counts its rewinds, and can be told to fail.
class body_t final : public platform::http_body_t {
 public:
  std::uint64_t size() const override { return 3; }
  bool rewind() override {
    ++rewinds;
    return true;
  }
  bool read(void*, std::uint32_t, std::uint32_t*) override { return false; }
  [[noreturn]] void raise_failure() const override { throw body_failure_t{}; }
  int rewinds = 0;
};

std::vector<platform::http_result_t> script;
std::vector<platform::http_request_t> seen;

std::wstring make_location(FuzzedDataProvider& in) {
  static const wchar_t* const pieces[] = {L"http://", L"https://", L"//",     L"/", L"?", L"#", L"a.b",
                                          L":81",     L"[::1]",    L"ftp://", L"x", L"@", L" ", L"%"};
  constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::wstring text;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, piece_count);
    text += which < piece_count ? std::wstring(pieces[which]) : std::wstring(1100, L'p');
  }
  return text;
}

}  // namespace

namespace platform {

bool http_exchange(const http_request_t& request, http_result_t* result) {
  seen.push_back(request);
  check(seen.size() <= script.size(), "more requests than the script has results");
  *result = script[seen.size() - 1];
  return result->error == 0;
}

}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static const std::int32_t statuses[] = {200, 307, 308, 301, 302, 303, 201, 204, 404, 500, 0, 418};
  script.clear();
  seen.clear();
  const std::size_t steps = in.ConsumeIntegralInRange<std::size_t>(1, 13);
  for (std::size_t i = 0; i < steps; ++i) {
    platform::http_result_t result;
    const int kind = in.ConsumeIntegralInRange<int>(0, 9);
    if (kind == 0) {
      result.error = in.ConsumeIntegralInRange<std::uint32_t>(1, 13000);
      result.status = in.ConsumeBool() ? 200 : 0;
    } else if (kind == 1) {
      result.error = platform::error_operation_cancelled;
      result.body_failed = true;
    } else {
      result.status = statuses[in.ConsumeIntegralInRange<std::size_t>(0, 11)];
      if (result.status >= 300 && result.status < 400) result.location = make_location(in);
      if (result.status == 200)
        result.body = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<int>(0, 16));
    }
    script.push_back(std::move(result));
  }
  const bool start_secure = in.ConsumeBool();
  const http::url_t start{start_secure, L"127.0.0.1", static_cast<std::uint16_t>(start_secure ? 443 : 80),
                          L"/log/up?x=1"};

  // The reference: walk the script as the rules say.
  enum class end_t { body, error, status, body_failure, script_end };
  end_t expected = end_t::script_end;
  std::uint32_t expected_code = 0;
  std::size_t expected_requests = 0;
  std::vector<http::url_t> expected_urls;
  http::url_t url = start;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const platform::http_result_t& r = script[i];
    expected_urls.push_back(url);
    expected_requests = i + 1;
    if (r.body_failed) {
      expected = end_t::body_failure;
      break;
    }
    if (r.error != 0) {
      expected = end_t::error;
      expected_code = r.error;
      break;
    }
    if (r.status == 200) {
      expected = end_t::body;
      break;
    }
    const std::wstring next = http::resolve_location(url, r.location);
    if ((r.status != 307 && r.status != 308) || next.empty()) {
      expected = end_t::status;
      expected_code = static_cast<std::uint32_t>(r.status);
      break;
    }
    expected = end_t::error;
    if (i == 10) {
      expected_code = platform::error_redirect_failed;
      break;
    }
    http::url_t following;
    if (!http::parse_url(next, &following, &expected_code)) break;
    if ((expected_code = http::check_url_fits(following)) != 0) break;
    if (url.secure && !following.secure) {
      expected_code = platform::error_redirect_failed;
      break;
    }
    url = following;
    expected = end_t::script_end;
  }
  if (expected == end_t::script_end) return 0;  // the script ran out before the engine would have ended

  body_t body;
  end_t got = end_t::script_end;
  std::uint32_t code = 0;
  std::vector<unsigned char> reply;
  try {
    http::http_client_t client(start, http::verb_t::post);
    reply = client.exchange(L"Content-Type", L"t", body);
    got = end_t::body;
  } catch (const body_failure_t&) {
    got = end_t::body_failure;
  } catch (const http::http_error_t& error) {
    code = error.code();
    got = error.code() == expected_code && expected == end_t::status ? end_t::status : end_t::error;
  }
  check(got == expected, "the exchange ended otherwise", static_cast<long long>(got));
  check(seen.size() == expected_requests, "request count", static_cast<long long>(seen.size()));
  if (expected == end_t::body) check(reply == script[expected_requests - 1].body, "reply body");
  if (expected == end_t::error || expected == end_t::status) check(code == expected_code, "code", code);
  check(body.rewinds == static_cast<int>(seen.size()), "body not rewound before each request");
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const platform::http_request_t& request = seen[i];
    check(request.verb == L"POST" && request.body == &body && request.body_length == 3, "verb or body");
    check(request.headers.size() == 1 && request.headers[0] == L"Content-Type: t", "header");
    check(request.secure == expected_urls[i].secure && request.host == expected_urls[i].host &&
              request.port == expected_urls[i].port && request.path == expected_urls[i].path,
          "request sent elsewhere", static_cast<long long>(i));
  }
  return 0;
}
