// Fuzz target for the upload URL and the URL splitter of the platform seam. From one input:
//   percent_encode  the output holds only unreserved characters and %XX with upper-case hex digits, an
//                   unreserved byte is never escaped, and decoding gives the UTF-8 of the value (lone
//                   surrogates and values beyond U+10FFFF as U+FFFD);
//   upload_origin   an accepted setting brings no / ? # @ \, white space or control character behind its
//                   scheme, is accepted again unchanged, and splits into the same host and port;
//   upload_url      the query splits on & into exactly two pairs, each on = into exactly key and value, the
//                   keys are netbar_id and netbar_token and the values decode to the UTF-8 of site and token;
//   http_crack_url  never writes past either capacity (guard characters behind each buffer), a success
//                   gives terminated parts that fit, a host that is not empty and a path that is the URL's
//                   tail; failures are 12005, 12006 or 122, and 122 exactly when a part does not fit, which
//                   a retry with room for everything shows.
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
#include "platform/error.h"
#include "platform/http.h"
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
      // Any code unit but 0 (the parts come back zero-terminated), lone surrogates and values beyond
      // U+10FFFF included.
      text += static_cast<wchar_t>(1 + in.ConsumeIntegral<std::uint32_t>() % 0x110100);
    } else {
      // A run long enough to meet the splitter's 1024-character buffers.
      text.append(in.ConsumeIntegralInRange<std::size_t>(1, 1100), which == piece_count + 1 ? L'h' : L'/');
    }
  }
  return text;
}

void check_percent_encode(const std::wstring& value) {
  check(percent_decode_strict(upload::percent_encode(value)) == utf8_of(value), "percent_encode round trip");
}

// The host and port of an accepted origin, as a reader of the setting would split them.
void split_origin(const std::wstring& origin, std::wstring* scheme, std::wstring* host, std::wstring* port) {
  const std::size_t slashes = origin.find(L"://");
  check(slashes != std::wstring::npos, "origin without a scheme");
  *scheme = origin.substr(0, slashes);
  const std::wstring rest = origin.substr(slashes + 3);
  std::size_t port_colon = std::wstring::npos;
  if (!rest.empty() && rest[0] == L'[') {
    const std::size_t close = rest.find(L']');
    check(close != std::wstring::npos, "unclosed bracket accepted");
    if (close + 1 < rest.size()) port_colon = close + 1;
  } else {
    port_colon = rest.find(L':');
  }
  *host = rest.substr(0, port_colon);
  *port = port_colon == std::wstring::npos ? L"" : rest.substr(port_colon + 1);
}

struct crack_result_t {
  bool ok = false;
  std::uint32_t error = 0;
  std::wstring host;
  std::wstring path;
  int scheme = 0;
  std::uint16_t port = 0;
};

crack_result_t crack(const std::wstring& url, std::uint32_t host_capacity, std::uint32_t path_capacity) {
  constexpr std::size_t guard = 8;
  constexpr wchar_t guard_char = 0x5A5A;
  std::vector<wchar_t> host(host_capacity + guard, guard_char);
  std::vector<wchar_t> path(path_capacity + guard, guard_char);
  platform::http_url_parts_t parts;
  parts.host_name = host.data();
  parts.host_name_capacity = host_capacity;
  parts.url_path = path.data();
  parts.url_path_capacity = path_capacity;
  platform::set_last_error(0);
  crack_result_t r;
  r.ok = platform::http_crack_url(url, &parts);
  r.error = platform::last_error();
  for (std::size_t i = 0; i < guard; ++i) {
    check(host[host_capacity + i] == guard_char, "host written past its capacity");
    check(path[path_capacity + i] == guard_char, "path written past its capacity");
  }
  if (r.ok) {
    const wchar_t* host_end = std::wmemchr(host.data(), L'\0', host_capacity);
    const wchar_t* path_end = std::wmemchr(path.data(), L'\0', path_capacity);
    check(host_end != nullptr && path_end != nullptr, "part without a terminator inside its capacity");
    r.host.assign(host.data(), static_cast<std::size_t>(host_end - host.data()));
    r.path.assign(path.data(), static_cast<std::size_t>(path_end - path.data()));
    r.scheme = parts.scheme;
    r.port = parts.port;
  }
  return r;
}

void check_crack(const std::wstring& url, std::uint32_t host_capacity, std::uint32_t path_capacity) {
  const crack_result_t small = crack(url, host_capacity, path_capacity);
  const auto room = static_cast<std::uint32_t>(url.size() + 1);
  const crack_result_t large = crack(url, room, room);
  if (!small.ok) {
    check(small.error == 12005 || small.error == 12006 || small.error == platform::error_insufficient_buffer,
          "unexpected error number");
  }
  if (!large.ok) {
    check(large.error == 12005 || large.error == 12006,
          "failure other than a malformed URL with room for all");
    check(!small.ok && small.error == large.error, "small buffers accepted what large ones refused");
    return;
  }
  check(!large.host.empty(), "empty host accepted");
  check(large.scheme == platform::http_scheme_http || large.scheme == platform::http_scheme_https, "scheme");
  check(large.port != 0, "port 0");
  check(large.path.empty() || large.path[0] == L'/' || large.path[0] == L'?' || large.path[0] == L'#',
        "path does not start the URL's tail");
  check(url.size() >= large.path.size() &&
            url.compare(url.size() - large.path.size(), large.path.size(), large.path) == 0,
        "path is not the URL's tail");
  check(url.find(large.host) != std::wstring::npos, "host is not in the URL");
  const bool fits = large.host.size() < host_capacity && large.path.size() < path_capacity;
  if (fits) {
    check(small.ok && small.host == large.host && small.path == large.path && small.port == large.port &&
              small.scheme == large.scheme,
          "result depends on the buffers' sizes");
  } else {
    check(!small.ok && small.error == platform::error_insufficient_buffer, "too long a part without 122");
  }
}

void check_origin(const std::wstring& setting) {
  std::wstring origin;
  try {
    origin = upload::upload_origin(setting);
  } catch (const std::runtime_error&) {
    return;
  }
  std::wstring scheme;
  std::wstring host;
  std::wstring port;
  split_origin(origin, &scheme, &host, &port);
  check(scheme == L"http" || scheme == L"https", "origin scheme");
  const std::wstring rest = origin.substr(scheme.size() + 3);
  for (wchar_t c : rest) {
    check(c != L'/' && c != L'?' && c != L'#' && c != L'@' && c != L'\\',
          "origin with a path, query or user part");
    if (space_or_control(c)) {
      std::fprintf(stderr, "url fuzz: U+%04X accepted in an origin\n", static_cast<unsigned>(c));
      fail("origin with white space or a control character");
    }
  }
  check(!host.empty(), "origin with an empty host");
  if (!port.empty()) {
    check(port.size() <= 5, "long port");
    unsigned value = 0;
    for (wchar_t c : port) {
      check(c >= L'0' && c <= L'9', "port with a non-digit");
      value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    check(value >= 1 && value <= 65535, "port out of range");
  }
  check(upload::upload_origin(origin) == origin, "accepted origin not accepted again unchanged");

  const crack_result_t cracked = crack(origin + L"/log", 1024, 1024);
  if (host.size() >= 1024) {
    check(!cracked.ok && cracked.error == platform::error_insufficient_buffer, "long host without 122");
    return;
  }
  check(cracked.ok, "the splitter refuses an accepted origin");
  check(cracked.host == host, "the splitter sees another host");
  check(cracked.path == L"/log", "the splitter sees another path");
  check(cracked.scheme == (scheme == L"https" ? platform::http_scheme_https : platform::http_scheme_http),
        "the splitter sees another scheme");
  const unsigned default_port = scheme == L"https" ? 443 : 80;
  check(cracked.port == (port.empty() ? default_port : std::wcstoul(port.c_str(), nullptr, 10)),
        "the splitter sees another port");
}

void check_upload_url(const std::wstring& host, const std::wstring& site, const std::wstring& token) {
  std::wstring url;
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
  const std::wstring origin = upload::upload_origin(host);
  const std::wstring path = L"/log/uploadNetbarLog?";
  check(url.compare(0, origin.size(), origin) == 0 && url.compare(origin.size(), path.size(), path) == 0,
        "url does not start with origin and path");
  check(url.find(L'#') == std::wstring::npos, "url with a fragment");
  const std::wstring query = url.substr(origin.size() + path.size());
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
  const auto host_capacity = in.ConsumeIntegralInRange<std::uint32_t>(0, 1100);
  const auto path_capacity = in.ConsumeIntegralInRange<std::uint32_t>(0, 1100);

  check_percent_encode(site);
  check_percent_encode(token);
  check_origin(host);
  check_upload_url(host, site, token);
  check_crack(url, host_capacity, path_capacity);
  check_crack(url, 1024, 1024);
  return 0;
}
