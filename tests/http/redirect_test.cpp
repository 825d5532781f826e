// Where a 307 or 308 sends the request: the Location value resolved against the URL it answers.
#include <gtest/gtest.h>

#include <string>

#include "http/url.h"

namespace {

// A parse failure is reported through EXPECT, but a url_t is still returned, so the remaining rows
// still run.
http::url_t target_of(const std::wstring& text) {
  http::url_t url;
  std::uint32_t error = 0;
  EXPECT_TRUE(http::parse_url(text, &url, &error));
  return url;
}

TEST(RedirectLocation, IsResolvedAgainstTheRequestItAnswers) {
  const http::url_t from = target_of(L"http://logs.example.invalid:8080/log/uploadNetbarLog?netbar_id=A7");
  const http::url_t secure = target_of(L"https://logs.example.invalid/log/upload");
  struct row_t {
    const http::url_t& from;
    const wchar_t* location;
    const wchar_t* url;
  };
  // An absolute Location stays as written, scheme case included. "//" takes the scheme of the URL
  // it answers. A path starting with "/" keeps that URL's host and port. A relative path replaces
  // only the last segment, so uploadNetbarLog becomes second. A query alone keeps the path. A
  // fragment is dropped, and the https port is written out as 443. A Location that is empty or
  // only a fragment resolves to "".
  const row_t rows[] = {
      {from, L"http://other.invalid/x?y=1", L"http://other.invalid/x?y=1"},
      {from, L"HTTPS://other.invalid/x", L"HTTPS://other.invalid/x"},
      {from, L"//other.invalid:81/x", L"http://other.invalid:81/x"},
      {secure, L"//other.invalid/x", L"https://other.invalid/x"},
      {from, L"/second?a=b", L"http://logs.example.invalid:8080/second?a=b"},
      {from, L"second?a=b", L"http://logs.example.invalid:8080/log/second?a=b"},
      {from, L"?moved=1", L"http://logs.example.invalid:8080/log/uploadNetbarLog?moved=1"},
      {secure, L"/x#part", L"https://logs.example.invalid:443/x"},
      {from, L"#only-a-fragment", L""},
      {from, L"", L""},
  };
  for (const row_t& row : rows) {
    EXPECT_EQ(http::resolve_location(row.from, row.location), row.url)
        << std::string(row.location, row.location + wcslen(row.location));
  }
}

}  // namespace
