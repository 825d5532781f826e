/*
 * Checks that upload's local-time text follows the zone that TZ names, feeding it UTC tick counts
 * built here from calendar fields. It also checks that the current-time text has the time-stamp
 * shape. The fixture empties TZ after each test.
 */
#include "upload/time_text.h"

#include <gtest/gtest.h>

#include "platform/testing/environment.h"
#include "tests/support/time_stamp.h"

namespace {

// 100-ns ticks of a UTC calendar time (days from the civil-date algorithm, valid for years after 1970).
platform::ticks_since_1970_t utc_ticks(int year, int month, int day, int hour, int minute, int second) {
  // January and February count as months of the year before, so the year starts in March and a
  // leap day falls last; e.g. 2024-05-05 gives doy (153*2+2)/5+4 = 65, the 65th day after March 1.
  year -= month <= 2;
  const int era = year / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return platform::ticks_since_1970_t((((days * 24 + hour) * 60 + minute) * 60 + second) *
                                      platform::ticks_per_second);
}

class time_zone : public ::testing::Test {
 protected:
  // Empties TZ so the next test does not inherit this test's zone.
  void TearDown() override { platform::set_environment_value(L"TZ", L""); }
};

TEST_F(time_zone, FormatsLocalTimeInTheZoneThatTzNames) {
  platform::set_environment_value(L"TZ", L"CST-8");  // eight hours east of UTC, no daylight saving
  EXPECT_EQ(upload::format_local_time(utc_ticks(2024, 5, 5, 23, 8, 9), upload::time_stamp_pattern),
            "2024-05-06 07:08:09");
  // 9999999 ticks is just under one second, and the text still shows 09:15:00: fractions of a
  // second are dropped, not rounded.
  EXPECT_EQ(upload::format_local_time(utc_ticks(2025, 1, 1, 1, 15, 0) + 9999999, upload::time_stamp_pattern),
            "2025-01-01 09:15:00");

  platform::set_environment_value(L"TZ", L"UTC0");
  EXPECT_EQ(upload::format_local_time(utc_ticks(2024, 5, 6, 7, 8, 9), upload::time_stamp_pattern),
            "2024-05-06 07:08:09");
}

TEST_F(time_zone, CurrentTimeTextHasTheTimeStampShape) {
  platform::set_environment_value(L"TZ", L"UTC0");
  const std::string text = upload::current_time_text();
  EXPECT_TRUE(test_support::is_time_stamp(text)) << text;
}

}  // namespace
