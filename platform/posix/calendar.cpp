// Calendar time on Linux: the same values kernel32 and the CRT give on Windows, computed from the system
// clock, the C library's local time (TZ honoured) and the proleptic Gregorian calendar that FILETIMEs use.
#include "platform/calendar.h"

#include <time.h>

#include <climits>

namespace platform {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Days from 1601-01-01 to the given date (month 1 to 12), proleptic Gregorian.
std::int64_t days_from_1601(std::int64_t year, unsigned month, unsigned day) {
  // Count from March so that the leap day ends the year; era = 400 years = 146097 days.
  year -= month <= 2;
  // Floor division for years before 0, so that -1 falls in era -1 rather than era 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // Months counted from March (March 0 … February 11), so the 153/5 formula gives the days before
  // the month: January gives (153*10+2)/5 = 306.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Worked: 1601-01-01 becomes year 1600, era 4, day_of_era 306, so 4*146097+306 = 584694, which
  // the next line takes back to 0.
  const std::int64_t days_from_0000_03_01 = era * 146097 + day_of_era;
  // 1601-01-01 lies 584694 days after 0000-03-01.
  return days_from_0000_03_01 - 584694;
}

// Inverse of days_from_1601. Day 0 gives z 584694, era 4, day_of_year 306, mp 10, and so
// 1601-01-01.
void date_from_days(std::int64_t days_since_1601, std::int64_t* year, unsigned* month, unsigned* day) {
  const std::int64_t z = days_since_1601 + 584694;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  // The subtractions take out the leap days of each four-, hundred- and four-hundred-year cycle,
  // so dividing by 365 yields the year within the era, 0 to 399.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month index from March; the 153/5 formula run backwards.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (*month <= 2);
}

bool leap(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12; calendar_to_file_time checks it before calling, so the table index stays
// in range.
unsigned days_in_month(unsigned year, unsigned month) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// struct tm counts years from 1900 and months from 0; day_of_week keeps tm's 0 for Sunday.
calendar_time_t from_tm(const std::tm& tm, long nanoseconds) {
  calendar_time_t out;
  out.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  out.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  out.day = static_cast<std::uint16_t>(tm.tm_mday);
  out.hour = static_cast<std::uint16_t>(tm.tm_hour);
  out.minute = static_cast<std::uint16_t>(tm.tm_min);
  // A leap second shows as 60 in struct tm; SYSTEMTIME has no room for it.
  out.second = static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out.milliseconds = static_cast<std::uint16_t>(nanoseconds / 1000000);
  return out;
}

}  // namespace

calendar_time_t local_clock() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  return from_tm(tm, ts.tv_nsec);
}

calendar_time_t utc_clock() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::gmtime_r(&ts.tv_sec, &tm);
  return from_tm(tm, ts.tv_nsec);
}

bool calendar_to_file_time(const calendar_time_t& f, file_time_t* out) {
  // Rejects dates that do not exist, such as February 29 of a non-leap year, and years outside
  // 1601 to 30827.
  if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59 ||
      f.milliseconds > 999)
    return false;
  const std::int64_t days = days_from_1601(f.year, f.month, f.day);
  // For 1601-01-02 01:00:00.5: 86400+3600 seconds, times ticks_per_second, plus 500*10000 ticks.
  const std::int64_t seconds = days * seconds_per_day + f.hour * 3600 + f.minute * 60 + f.second;
  *out = static_cast<file_time_t>(seconds * ticks_per_second +
                                  static_cast<std::int64_t>(f.milliseconds) * 10000);
  return true;
}

bool file_time_to_calendar(file_time_t ticks, calendar_time_t* out) {
  // Ticks at or above 2^63 would turn negative in the signed cast.
  if (ticks >= 0x8000000000000000ULL) return false;
  const std::int64_t all = static_cast<std::int64_t>(ticks);
  const std::int64_t seconds = all / ticks_per_second;
  const std::int64_t days = seconds / seconds_per_day;
  const std::int64_t in_day = seconds % seconds_per_day;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  date_from_days(days, &year, &month, &day);
  out->year = static_cast<std::uint16_t>(year);
  out->month = static_cast<std::uint16_t>(month);
  out->day = static_cast<std::uint16_t>(day);
  // 0 is Sunday, as in struct tm; day 0 gives 1.
  out->day_of_week = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out->hour = static_cast<std::uint16_t>(in_day / 3600);
  out->minute = static_cast<std::uint16_t>(in_day / 60 % 60);
  out->second = static_cast<std::uint16_t>(in_day % 60);
  out->milliseconds = static_cast<std::uint16_t>(all % ticks_per_second / 10000);
  return true;
}

bool file_time_to_dos(file_time_t ticks, std::uint16_t* dos_date, std::uint16_t* dos_time) {
  calendar_time_t f;
  // The DOS date keeps the year as a 7-bit offset from 1980, so 2107 is the last year it holds.
  if (!file_time_to_calendar(ticks, &f) || f.year < 1980 || f.year > 2107) return false;
  *dos_date = static_cast<std::uint16_t>(((f.year - 1980) << 9) | (f.month << 5) | f.day);
  *dos_time = static_cast<std::uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2));
  return true;
}

std::int32_t mktime_32(std::tm* fields) {
  // mktime reads the fields as local time and normalizes them in place; -1 on failure, and times
  // before 1970 or past INT32_MAX, are refused.
  const time_t t = ::mktime(fields);
  if (t < 0 || t > INT32_MAX) return -1;
  return static_cast<std::int32_t>(t);
}

}  // namespace platform
