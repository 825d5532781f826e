/*
 * Tests how upload builds its target: percent-encoding of query values, including argument bytes
 * that are not valid text, and the URL built from host, site id and token. It also tests that
 * URL's agreement with the URL parser, the host taken from UPLOAD_HOST, and which host settings
 * upload_origin accepts or refuses.
 */
#include "upload/upload_url.h"

#include <gtest/gtest.h>

#include "platform/testing/environment.h"
#include "platform/text.h"

namespace {

TEST(percent_encode, KeepsUnreservedCharactersAndEscapesUtf8BytesOfTheRest) {
  struct row_t {
    std::wstring value;
    std::wstring expected;
  };
  // Letters, digits and -_.~ pass unchanged; any other character becomes %XX for each of its UTF-8
  // bytes, e.g. é, U+00E9, is C3 A9, so %C3%A9. The four-byte row is outside the BMP, a surrogate
  // pair where wchar_t is UTF-16.
  const row_t rows[] = {
      {L"A7", L"A7"},
      {L"az-AZ_09.~", L"az-AZ_09.~"},
      {L"a&b=c", L"a%26b%3Dc"},
      {L"x y%z#q+/?", L"x%20y%25z%23q%2B%2F%3F"},
      {L"\u00e9", L"%C3%A9"},
      {L"\u7f51\u5427", L"%E7%BD%91%E5%90%A7"},
      {platform::from_native("\xF0\x9F\x98\x80"), L"%F0%9F%98%80"},
      {L"", L""},
  };
  for (const row_t& row : rows) {
    EXPECT_EQ(upload::percent_encode(row.value), row.expected) << platform::to_utf8(row.value);
  }
}

// Arguments that are not valid text: on Linux bytes that are not UTF-8 (carried as U+DC80..U+DCFF) travel as
// themselves, so two different tokens never arrive as one; on Windows an unpaired UTF-16 surrogate is sent as
// the '?' the upload name's conversion makes of it.
TEST(percent_encode, SendsTheArgumentBytesAsTheyWerePassed) {
  // Two-byte wchar_t means UTF-16 text, so only the Windows expectations are checked there and
  // only the Linux ones elsewhere.
  const bool utf16 = sizeof(wchar_t) == 2;
  struct row_t {
    std::string linux_bytes;  // argv bytes on Linux
    std::wstring windows_text;
    std::wstring expected_linux, expected_windows;
  };
  // In the third row, Linux keeps the lone trailing C3 as %C3 after a whole é, while on Windows
  // the unpaired 0xDFFF becomes '?', sent as %3F between %C3%A9 and x.
  const row_t rows[] = {
      {"t\xFF", std::wstring(L"t") + static_cast<wchar_t>(0xD800), L"t%FF", L"t%3F"},
      {"t\xFE", std::wstring(L"t") + static_cast<wchar_t>(0xDC00), L"t%FE", L"t%3F"},
      {"\xC3\xA9\xC3", std::wstring(L"\u00e9") + static_cast<wchar_t>(0xDFFF) + L"x", L"%C3%A9%C3",
       L"%C3%A9%3Fx"},
      {"\xED\xA0\x80", std::wstring(1, static_cast<wchar_t>(0xDBFF)) + L"\u7f51", L"%ED%A0%80",
       L"%3F%E7%BD%91"},
  };
  for (const row_t& row : rows) {
    if (utf16) {
      EXPECT_EQ(upload::percent_encode(row.windows_text), row.expected_windows);
    } else {
      EXPECT_EQ(upload::percent_encode(platform::from_native(row.linux_bytes)), row.expected_linux);
    }
  }
}

TEST(upload_url, CarriesBothValuesAsSingleQueryValues) {
  struct row_t {
    const wchar_t *host, *site_id, *token, *url;
  };
  // The first token holds "&netbar_id=evil"; escaped as %26 and %3D, it cannot add a second
  // netbar_id parameter. A host without a scheme gets http, and https gets port 443.
  const row_t rows[] = {
      {L"logs.example:8080", L"A7", L"t0k&netbar_id=evil",
       L"http://logs.example:8080/log/uploadNetbarLog?netbar_id=A7&netbar_token=t0k%26netbar_id%3Devil"},
      {L"https://logs.example", L"a b", L"#",
       L"https://logs.example:443/log/uploadNetbarLog?netbar_id=a%20b&netbar_token=%23"},
      {L"http://127.0.0.1:1", L"", L"", L"http://127.0.0.1:1/log/uploadNetbarLog?netbar_id=&netbar_token="},
  };
  for (const row_t& row : rows) {
    const http::url_t built = upload::upload_url(row.host, row.site_id, row.token);
    EXPECT_EQ(http::url_text(built), row.url);
    // The parts are those the same URL splits into as text: nothing is lost by building them directly.
    http::url_t parsed;
    std::uint32_t error = 0;
    // ASSERT ends the test if the expected text does not parse, so no field is compared against a
    // default url_t.
    ASSERT_TRUE(http::parse_url(row.url, &parsed, &error));
    EXPECT_EQ(built.secure, parsed.secure);
    EXPECT_EQ(built.host, parsed.host);
    EXPECT_EQ(built.port, parsed.port);
    EXPECT_EQ(built.path, parsed.path);
  }
}

TEST(upload_host, ComesFromTheEnvironmentWhenSetAndNotEmpty) {
  platform::set_environment_value(L"UPLOAD_HOST", L"collector.example:9000");
  EXPECT_EQ(upload::upload_host(), L"collector.example:9000");
  // An empty value counts as unset: the host falls back to a non-empty default, not the value set
  // before.
  platform::set_environment_value(L"UPLOAD_HOST", L"");
  EXPECT_FALSE(upload::upload_host().empty());
  EXPECT_NE(upload::upload_host(), L"collector.example:9000");
}

TEST(upload_origin, AcceptsAHostWithAnOptionalPortAndScheme) {
  struct row_t {
    const wchar_t* setting;
    const wchar_t* origin;
  };
  // Surrounding blanks are trimmed, and a missing port becomes 80 for http or 443 for https.
  const row_t rows[] = {
      {L"127.0.0.1:8080", L"http://127.0.0.1:8080"},
      {L"logs.example.net", L"http://logs.example.net:80"},
      {L"  logs.example.net:80\t", L"http://logs.example.net:80"},
      {L"https://logs.example.net", L"https://logs.example.net:443"},
      {L"https://logs.example.net:8443", L"https://logs.example.net:8443"},
      {L"http://[::1]:9000", L"http://[::1]:9000"},
  };
  for (const row_t& row : rows) EXPECT_EQ(http::url_text(upload::upload_origin(row.setting)), row.origin);
}

TEST(upload_origin, RefusesAnythingThatCouldSendTheArchiveElsewhere) {
  // Each setting must throw std::runtime_error, including those with a path, query, fragment or
  // user part, spaces, CR LF, or Unicode spaces and separators. Ports outside 1..65535, empty or
  // non-digit ports, empty hosts, other schemes and unclosed brackets are refused too.
  const wchar_t* const rows[] = {
      L"",
      L"   ",
      L"evil.example/steal?",
      L"host:8080/",
      L"host?x=1",
      L"host#frag",
      L"user@host",
      L"user:pass@host:80",
      L"ho st",
      L"host\r\nX-Injected: 1",
      L"host:0",
      L"host:65536",
      L"host:80a",
      L"host:",
      L":8080",
      L"https://",
      L"ftp://host",
      L"[::1",
      L"a\u00A0b:80",
      L"host\u3000:80",
      L"ho\u2028st",
      L"ho\u2003st",
  };
  for (const wchar_t* setting : rows) {
    EXPECT_THROW(upload::upload_origin(setting), std::runtime_error) << platform::to_utf8(setting);
  }
}

}  // namespace
