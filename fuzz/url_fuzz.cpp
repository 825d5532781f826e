// Fuzz target for the upload URL and the URL parser that redirects use. From one input:
//   percent_encode  the output holds only unreserved characters and %XX with upper-case hex digits, an
//                   unreserved byte is never escaped, and decoding gives the UTF-8 of the value (lone
//                   surrogates and values beyond U+10FFFF as U+FFFD);
//   upload_origin   an accepted setting brings no / ? # @ \, white space or control character behind its
//                   scheme, is accepted again unchanged as text, and parses as a URL into the same parts;
//   upload_url      the path is the upload path, its query splits on & into exactly two pairs, each on = into
//                   exactly key and value, the keys are netbar_id and netbar_token and the values decode to
//                   the UTF-8 of site and token;
//   parse_url       a success gives a host that is not empty, a port that is not 0 and a path that is the
//                   URL's tail, and the URL written back as text parses into the same parts; failures are
//                   12005 or 12006; check_url_fits gives 122 exactly when host or path has 1024 characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/reference_utf8.h"
#include "http/url.h"
#include "platform/error_numbers.h"
#include "upload/upload_url.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "url fuzz: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The bytes a query value must carry: an argument's own bytes, so bytes that were not UTF-8 (carried as
// U+DC80..U+DCFF) come back as themselves.
std::string utf8_of(const std::wstring& text) {
  return reference_utf8(text, true);
}

bool unreserved(std::uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

// Checks the form of an encoded value and gives the bytes it stands for.
std::string percent_decode_strict(const std::wstring& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const wchar_t c = encoded[i];
    if (c == L'%') {
      check(i + 2 < encoded.size(), "escape cut short");
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      check(high >= 0 && low >= 0, "escape without two upper-case hex digits");
      const auto byte = static_cast<unsigned char>(high * 16 + low);
      check(!unreserved(byte), "an unreserved byte was escaped");
      out += static_cast<char>(byte);
      i += 2;
    } else {
      check(unreserved(static_cast<std::uint32_t>(c)), "a reserved character left unescaped");
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The host check refuses ASCII white space, the C0 and C1 controls with DEL, and the white space characters
// beyond ASCII (U+00A0, U+3000, ...).
constexpr bool refuse_unicode_spaces = true;

bool space_or_control(wchar_t wc) {
  const auto c = static_cast<std::uint32_t>(wc);
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return refuse_unicode_spaces && (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                                   c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000);
}

// Text from the input over an alphabet that reaches the interesting branches of all three parsers.
std::wstring make_text(FuzzedDataProvider& in, std::size_t max_pieces) {
  static const wchar_t* const pieces[] = {
      L"http://", L"https://", L"HTTP://", L"ftp://", L"//",     L"/",    L"?",      L"#",          L"@",
      L":",       L"[",        L"]",       L"::1",    L"%",      L"\\",   L"&",      L"=",          L" ",
      L"\t",      L"\r\n",     L"\u00a0",  L"\u3000", L"\u0085", L"\x7f", L"\x01",   L"host",       L"a.b",
      L"8080",    L"65535",    L"65536",   L"0",      L"-",      L"~",    L"\u00e9", L"\U0001F600", L"x"};
  constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::wstring text;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, max_pieces);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, piece_count + 2);
    if (which < piece_count) {
      text += pieces[which];
    } else if (which == piece_count) {
      // Any code unit but 0, lone surrogates and values beyond
      // U+10FFFF included.
      text += static_cast<wchar_t>(1 + in.ConsumeIntegral<std::uint32_t>() % 0x110100);
    } else {
      // A run long enough to meet the 1024-character bound of host and path.
      text.append(in.ConsumeIntegralInRange<std::size_t>(1, 1100), which == piece_count + 1 ? L'h' : L'/');
    }
  }
  return text;
}

void check_percent_encode(const std::wstring& value) {
  check(percent_decode_strict(upload::percent_encode(value)) == utf8_of(value), "percent_encode round trip");
}

bool same(const http::url_t& a, const http::url_t& b) {
  return a.secure == b.secure && a.host == b.host && a.port == b.port && a.path == b.path;
}

void check_parse(const std::wstring& text) {
  http::url_t url;
  std::uint32_t error = 0;
  if (!http::parse_url(text, &url, &error)) {
    check(error == 12005 || error == 12006, "unexpected error number");
    return;
  }
  check(error == 0, "error number on success");
  check(!url.host.empty(), "empty host accepted");
  check(url.port != 0, "port 0");
  check(url.path.empty() || url.path[0] == L'/' || url.path[0] == L'?' || url.path[0] == L'#',
        "path does not start the URL's tail");
  check(text.size() >= url.path.size() &&
            text.compare(text.size() - url.path.size(), url.path.size(), url.path) == 0,
        "path is not the URL's tail");
  check(text.find(url.host) != std::wstring::npos, "host is not in the URL");
  http::url_t again;
  check(http::parse_url(http::url_text(url), &again, &error) && same(url, again),
        "url_text does not round-trip");
  const bool fits = url.host.size() < http::url_part_capacity && url.path.size() < http::url_part_capacity;
  check(http::check_url_fits(url) == (fits ? 0u : platform::error_insufficient_buffer), "fit check");
}

void check_origin(const std::wstring& setting) {
  http::url_t origin;
  try {
    origin = upload::upload_origin(setting);
  } catch (const std::runtime_error&) {
    return;
  }
  check(origin.path.empty(), "origin with a path");
  check(!origin.host.empty(), "origin with an empty host");
  check(origin.port != 0, "port 0");
  for (wchar_t c : origin.host) {
    check(c != L'/' && c != L'?' && c != L'#' && c != L'@' && c != L'\\',
          "host with a path, query or user part");
    if (space_or_control(c)) {
      std::fprintf(stderr, "url fuzz: U+%04X accepted in an origin\n", static_cast<unsigned>(c));
      fail("origin with white space or a control character");
    }
  }
  const std::wstring text = http::url_text(origin);
  check(same(upload::upload_origin(text), origin), "accepted origin not accepted again unchanged");
  http::url_t parsed;
  std::uint32_t error = 0;
  check(http::parse_url(text + L"/log", &parsed, &error), "the parser refuses an accepted origin");
  origin.path = L"/log";
  check(same(parsed, origin), "the parser sees other parts");
}

void check_upload_url(const std::wstring& host, const std::wstring& site, const std::wstring& token) {
  http::url_t url;
  try {
    url = upload::upload_url(host, site, token);
  } catch (const std::runtime_error&) {
    bool refused = false;
    try {
      upload::upload_origin(host);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    check(refused, "upload_url refused a host that upload_origin accepts");
    return;
  }
  http::url_t origin = upload::upload_origin(host);
  origin.path = url.path;
  check(same(origin, url), "url is not origin and path");
  const std::wstring path = L"/log/uploadNetbarLog?";
  check(url.path.compare(0, path.size(), path) == 0, "url does not start with the upload path");
  check(url.path.find(L'#') == std::wstring::npos, "url with a fragment");
  const std::wstring query = url.path.substr(path.size());
  std::vector<std::wstring> pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find(L'&', start);
    pairs.push_back(query.substr(start, amp == std::wstring::npos ? std::wstring::npos : amp - start));
    if (amp == std::wstring::npos) break;
    start = amp + 1;
  }
  check(pairs.size() == 2, "query without exactly two pairs");
  const std::wstring keys[2] = {L"netbar_id", L"netbar_token"};
  const std::wstring* values[2] = {&site, &token};
  for (int i = 0; i < 2; ++i) {
    const std::size_t eq = pairs[i].find(L'=');
    check(eq != std::wstring::npos && pairs[i].find(L'=', eq + 1) == std::wstring::npos,
          "pair without exactly one =");
    check(pairs[i].substr(0, eq) == keys[i], "query key");
    check(percent_decode_strict(pairs[i].substr(eq + 1)) == utf8_of(*values[i]), "query value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::wstring host = make_text(in, 12);
  const std::wstring site = make_text(in, 6);
  const std::wstring token = make_text(in, 6);
  const std::wstring url = make_text(in, 16);

  check_percent_encode(site);
  check_percent_encode(token);
  check_origin(host);
  check_upload_url(host, site, token);
  check_parse(url);
  return 0;
}
