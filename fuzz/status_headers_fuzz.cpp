// Fuzz target for the reply side of the request engine, without a network: this file stands in for the
// platform's HTTP operations with a scripted reply (status text, raw header block, Content-Length text, body
// in pieces, and a failure at a chosen step), answering header queries as WinHTTP does: the text with its
// terminator when the declared byte length holds it, else error 122 and the bytes needed. Checked:
//   - parse_decimal equals the reimplementation below (leading white space, one sign, digits up to the first
//     other character, no digits 0, clamped to 32 bits) on the status text and on the input's own texts;
//   - every header query declares no more bytes than its buffer holds (the stand-in touches the last
//     declared byte, so the address sanitizer sees an overrun), and a value of any length is read whole;
//   - send_request and read_reply give exactly the scripted body when the status parses as 200 and every
//     step works, and otherwise throw http_error_t with the status or the failing step's error number;
//   - the request handle is not closed by send_request (its owner closes it).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_error.h"
#include "http/request.h"
#include "platform/error.h"
#include "platform/http.h"

namespace {

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "status_headers fuzz: %s (%lld)\n", what, detail);
  std::abort();
}

void check(bool condition, const char* what, long long detail = 0) {
  if (!condition) fail(what, detail);
}

// The reference parse, written from the rule rather than from the engine's code.
std::int32_t reference_parse(const std::wstring& text) {
  std::size_t i = 0;
  auto is_space = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) sign = text[i++] == L'-' ? -1 : 1;
  long double value = 0;  // far beyond 32 bits before it saturates; only compared with the limits
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > 1e30L) value = 1e30L;
  }
  value *= sign;
  if (value > 2147483647.0L) return 2147483647;
  if (value < -2147483648.0L) return -2147483647 - 1;
  return static_cast<std::int32_t>(value);
}

// ---- the scripted reply ---------------------------------------------------------------------------------

enum step_t : int {
  step_none,
  step_send,
  step_receive,
  step_status_query,
  step_raw_query,
  step_length_query,
  step_available,
  step_read,
  step_count
};

struct script_t {
  std::wstring status;
  std::wstring raw_headers;
  bool has_length = false;
  std::wstring length;
  std::vector<std::vector<unsigned char>> pieces;
  int failing_step = step_none;
  std::uint32_t failing_error = 0;
  std::size_t failing_call = 0;  // for available and read: which call fails
  // Progress.
  std::size_t piece = 0;
  std::size_t piece_offset = 0;
  std::size_t available_calls = 0;
  std::size_t read_calls = 0;
  bool closed = false;
} script;

char request_object;
platform::http_handle_t const fake_request = &request_object;

int refuse(std::uint32_t error) {
  platform::set_last_error(error);
  return 0;
}

bool fails_now(int step) {
  if (script.failing_step != step) return false;
  platform::set_last_error(script.failing_error);
  return true;
}

int answer(const std::wstring& text, void* buffer, std::uint32_t* length) {
  const auto needed = static_cast<std::uint32_t>((text.size() + 1) * sizeof(wchar_t));
  if (*length != 0) {
    // The engine promises *length bytes behind buffer: touch the last one.
    volatile unsigned char* last = static_cast<unsigned char*>(buffer) + *length - 1;
    *last = *last;
  }
  if (*length < needed) {
    *length = needed;
    return refuse(platform::error_insufficient_buffer);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *length = needed - sizeof(wchar_t);
  return 1;
}

}  // namespace

// The platform operations the engine calls, answered from the script.
namespace platform {

http_handle_t http_open_request(http_handle_t, const wchar_t*, const wchar_t*, bool) {
  return fake_request;
}

int http_add_request_headers(http_handle_t, const wchar_t*, std::uint32_t) {
  return 1;
}

bool http_send_request(http_handle_t request, const wchar_t*, std::uint32_t, std::uint32_t total_length,
                       http_body_source_t* body) {
  check(request == fake_request, "send on another handle");
  // The body is pulled whole, as the platform does before the request counts as sent.
  std::vector<unsigned char> piece(total_length);
  std::uint32_t got = 0;
  check(body != nullptr && body->read(piece.data(), total_length, &got) && got == total_length,
        "body not delivered", got);
  return !fails_now(step_send);
}

bool http_receive_response(http_handle_t) {
  return !fails_now(step_receive);
}

int http_query_headers(http_handle_t request, std::uint32_t level, void* buffer, std::uint32_t* length) {
  check(request == fake_request && !script.closed, "query on another or a closed handle");
  check(buffer != nullptr && length != nullptr, "query without buffer or length");
  switch (level) {
    case http_query_status_code:
      if (fails_now(step_status_query)) return 0;
      return answer(script.status, buffer, length);
    case http_query_raw_headers_crlf:
      if (fails_now(step_raw_query)) return 0;
      return answer(script.raw_headers, buffer, length);
    case http_query_content_length:
      if (fails_now(step_length_query)) return 0;
      if (!script.has_length) return refuse(12150);  // header not found
      return answer(script.length, buffer, length);
    default:
      fail("query of an unexpected level", level);
  }
}

bool http_query_data_available(http_handle_t, std::uint32_t* available) {
  *available = 0;
  if (script.failing_step == step_available && script.available_calls++ == script.failing_call) {
    platform::set_last_error(script.failing_error);
    return false;
  }
  while (script.piece < script.pieces.size() && script.piece_offset == script.pieces[script.piece].size()) {
    ++script.piece;
    script.piece_offset = 0;
  }
  if (script.piece < script.pieces.size())
    *available = static_cast<std::uint32_t>(script.pieces[script.piece].size() - script.piece_offset);
  return true;
}

bool http_read_data(http_handle_t, void* buffer, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  if (script.failing_step == step_read && script.read_calls++ == script.failing_call) {
    platform::set_last_error(script.failing_error);
    return false;
  }
  check(script.piece < script.pieces.size(), "read with nothing announced");
  const std::vector<unsigned char>& piece = script.pieces[script.piece];
  const std::size_t n = std::min<std::size_t>(count, piece.size() - script.piece_offset);
  check(n == count, "read of more than was announced", count);
  std::memcpy(buffer, piece.data() + script.piece_offset, n);
  script.piece_offset += n;
  *read = static_cast<std::uint32_t>(n);
  return true;
}

bool http_close_handle(http_handle_t handle) {
  check(handle == fake_request, "close of another handle");
  script.closed = true;
  return true;
}

}  // namespace platform

namespace {

// The request body: one byte "x".
class one_byte_t final : public http::content_source_t {
 public:
  std::uint64_t size() const override { return 1; }
  bool rewind() override { return true; }
  bool read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    *got = count > 0 ? 1 : 0;
    if (count > 0) *static_cast<char*>(buffer) = 'x';
    return true;
  }
  [[noreturn]] void raise_failure() const override { fail("the one-byte body failed"); }
};

std::wstring make_number_text(FuzzedDataProvider& in) {
  static const wchar_t* const pieces[] = {L" ", L"\t", L"\r\n",   L"\v\f",   L"+",          L"-",
                                          L"0", L"2",  L"00",     L"200",    L"4294967296", L"2147483648",
                                          L"9", L"x",  L"\u3000", L"\u00a0", L"1e3"};
  constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::wstring text;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, piece_count);
    text +=
        which < piece_count
            ? std::wstring(pieces[which])
            : std::wstring(1, static_cast<wchar_t>(in.ConsumeIntegralInRange<std::uint32_t>(1, 0x10FFFF)));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  script = script_t{};
  script.status = make_number_text(in);
  // Raw headers up to a few times the 4096-byte first buffer, so that the heap path is taken.
  script.raw_headers.assign(in.ConsumeIntegralInRange<std::size_t>(0, 9000), L'h');
  script.has_length = in.ConsumeBool();
  script.length = make_number_text(in);
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    script.length.assign(in.ConsumeIntegralInRange<std::size_t>(2040, 2060), L'7');
  script.failing_step = in.ConsumeIntegralInRange<int>(0, step_count - 1);
  script.failing_error = in.ConsumeIntegralInRange<std::uint32_t>(1, 13000);
  if (script.failing_error == platform::error_insufficient_buffer) script.failing_error = 12002;
  script.failing_call = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  const std::size_t piece_count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  std::vector<unsigned char> whole;
  for (std::size_t i = 0; i < piece_count; ++i) {
    std::vector<unsigned char> piece =
        in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
    if (piece.empty()) break;
    whole.insert(whole.end(), piece.begin(), piece.end());
    script.pieces.push_back(std::move(piece));
  }
  // Leftover bytes: one more text for the parse alone.
  const std::string rest = in.ConsumeRemainingBytesAsString();
  std::wstring extra;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    extra += static_cast<wchar_t>(static_cast<unsigned char>(rest[i]) |
                                  static_cast<unsigned char>(rest[i + 1]) << 8);

  for (const std::wstring* text : {&script.status, &script.length, &extra}) {
    const std::int32_t got = http::parse_decimal(text->c_str());
    const std::int32_t want = reference_parse(*text);
    check(got == want, "parse_decimal differs from the reference", static_cast<long long>(got) - want);
  }

  // The outcome the engine must reach.
  const std::int32_t status = reference_parse(script.status);
  int failing = script.failing_step;
  if (failing == step_available && script.failing_call > script.pieces.size()) failing = step_none;
  if (failing == step_read && script.failing_call >= script.pieces.size()) failing = step_none;
  std::uint32_t expected_error = 0;
  bool expect_status_error = false;
  if (failing == step_send || failing == step_receive || failing == step_status_query) {
    expected_error = script.failing_error;
  } else if (status != 200) {
    expect_status_error = true;
  } else if (failing == step_raw_query || failing == step_available || failing == step_read) {
    expected_error = script.failing_error;
  }

  bool threw = false;
  std::uint32_t code = 0;
  std::vector<unsigned char> body;
  {
    http::request_t request(fake_request);
    one_byte_t content;
    try {
      const std::int32_t status = http::send_request(request, std::wstring(), content, 1);
      if (status != 200) throw http::http_error_t(http::http_status_t{status});
      body = http::read_reply(request);
    } catch (const http::http_error_t& e) {
      threw = true;
      code = e.code();
    }
    check(!script.closed, "send_request closed the request handle");
  }
  check(script.closed, "the request handle was not closed by its owner");

  if (expect_status_error) {
    check(threw && code == static_cast<std::uint32_t>(status), "status other than 200 not raised with it",
          status);
  } else if (expected_error != 0) {
    check(threw && code == expected_error, "failing step not raised with its error number", code);
  } else {
    check(!threw, "a working exchange with status 200 raised", code);
    check(body == whole, "reply body differs from what was sent");
  }
  return 0;
}
