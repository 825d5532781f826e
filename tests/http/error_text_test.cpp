// Texts of http_error_t: table texts, system texts, unknown numbers and status lines.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "http/error_texts.h"
#include "http/http_error.h"

namespace {

using http::http_error_t;
using http::http_status_t;

// Each number in the error table gives "Win32 Error(n) " and then the table text exactly as
// stored, even for entries that only say they are obsolete.
TEST(ErrorText, TableNumbersGiveWin32PrefixAndTableText) {
  struct case_t {
    std::uint32_t number;
    const char* text;
  };
  // The 122 text is one line, even though its literal is split over three source lines.
  const case_t cases[] = {
      {12002, "Win32 Error(12002) The request has timed out."},
      {12044,
       "Win32 Error(12044) Returned by WinHttpReceiveResponse when the server requests client "
       "authentication"},
      {12006, "Win32 Error(12006) The URL specified a scheme other than 'http:' or 'https:'."},
      {12029, "Win32 Error(12029) Returned if connection to the server failed."},
      {12152, "Win32 Error(12152) The server response cannot be parsed."},
      {122,
       "Win32 Error(122) The size, in bytes, of the buffer supplied to a function was insufficient to "
       "contain the "
       "returned data. For more information, see the specific function."},
      {12001, "Win32 Error(12001) Obsolete; no longer used."},
      {12154, "Win32 Error(12154) Obsolete; no longer used."},
      {12155, "Win32 Error(12155) Obsolete; no longer used."},
      {12172, "Win32 Error(12172) Obsolete; no longer used."},
  };
  for (const case_t& c : cases) {
    // A std::uint32_t argument picks the error-number constructor, and code() must return that
    // number unchanged.
    const http_error_t error(c.number);
    EXPECT_STREQ(error.what(), c.text) << c.number;
    EXPECT_EQ(error.code(), c.number);
  }
}

TEST(ErrorText, TablesHaveTheirEntriesAsOneLineTexts) {
  const auto& errors = http::winhttp_error_texts();
  // The table holds 52 entries. None is empty or holds CR or LF, unlike system texts, which end in
  // a line break.
  EXPECT_EQ(errors.size(), 52u);
  for (const auto& [number, text] : errors) {
    EXPECT_FALSE(text.empty()) << number;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << number;
  }
  const auto& statuses = http::http_status_texts();
  EXPECT_EQ(statuses.size(), 42u);
  for (const auto& [status, text] : statuses) {
    // Entries below 100, such as status 1, are not status lines, so they are not held to the
    // "number and space" prefix.
    if (status >= 100) {
      EXPECT_EQ(text.substr(0, 4), std::to_string(status) + " ");
    }
  }
  // These statuses are absent from the table, which is why 418 yields an empty text below.
  for (int missing : {306, 308, 418, 506}) EXPECT_EQ(statuses.count(missing), 0u) << missing;
}

TEST(ErrorText, NumberTheSystemKnowsGetsItsTextAfterColon) {
  // 2 is "file not found" on Windows and ENOENT on Linux; both systems describe it, ending in a line break.
  const std::string text = http_error_t(2u).what();
  const std::string prefix = "Win32 Error(2) : ";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // The text must have at least three characters after "Win32 Error(2) : ", so a bare line break
  // after the colon does not pass.
  EXPECT_GT(text.size(), prefix.size() + 2);
  EXPECT_EQ(text.back(), '\n');
}

TEST(ErrorText, NumberNobodyKnowsEndsAfterColonAndSpace) {
  // Bit 29 marks application-defined numbers, which no system message table holds.
  EXPECT_STREQ(http_error_t(0x2000ABCDu).what(), "Win32 Error(536914893) : ");
}

TEST(ErrorText, HighBitNumbersAreWrittenUnsigned) {
  const std::string text = http_error_t(0xFFFFFFF0u).what();
  // 0xFFFFFFF0 read as a signed 32-bit value would print as -16, so the text must hold 4294967280
  // and no minus sign. The 23 characters cover "Win32 Error(4294967280)".
  EXPECT_EQ(text.substr(0, 23), "Win32 Error(4294967280)");
  EXPECT_EQ(text.find('-'), std::string::npos);
  EXPECT_EQ(http_error_t(0x80000000u).code(), 0x80000000u);
}

TEST(ErrorText, StatusesGiveTheirLineOrNothing) {
  // Wrapping the number in http_status_t picks the status path. A listed status gives its line, 0
  // or an unlisted one gives "", and 1 gives a fixed sentence.
  EXPECT_STREQ(http_error_t(http_status_t{404}).what(), "404 Not Found");
  EXPECT_STREQ(http_error_t(http_status_t{201}).what(), "201 Created");
  EXPECT_STREQ(http_error_t(http_status_t{418}).what(), "");
  EXPECT_STREQ(http_error_t(http_status_t{0}).what(), "");
  EXPECT_STREQ(http_error_t(http_status_t{1}).what(), "The response's status line was malformed.");
}

// what() must give the same text after the error is thrown, copied by the catch, copied again, and
// asked twice, and the original must still give it afterwards.
TEST(ErrorText, TextSurvivesCopyAndThrow) {
  const http_error_t original(12002u);
  const std::string first = original.what();
  try {
    throw original;
  } catch (const std::exception& caught) {
    // dynamic_cast to a reference throws std::bad_cast if the caught object is not an
    // http_error_t, and that fails the test.
    const http_error_t copy = dynamic_cast<const http_error_t&>(caught);
    EXPECT_EQ(first, caught.what());
    EXPECT_EQ(first, copy.what());
    EXPECT_EQ(caught.what(), caught.what());
  }
  EXPECT_EQ(first, original.what());
}

}  // namespace
