// Calendar time for the archive writer's entry metadata: the local and UTC clocks as calendar fields, the
// conversions between calendar fields, FILETIME ticks and MS-DOS date and time, and the C run-time's mktime
// with 32-bit results. Windows answers with kernel32 and the CRT; Linux computes the same values itself,
// with the C library's local time (TZ honoured).
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/file.h"

namespace platform {

// The fields of a SYSTEMTIME.
struct calendar_time_t {
  std::uint16_t year = 0;
  std::uint16_t month = 0;        // 1 to 12
  std::uint16_t day_of_week = 0;  // 0 = Sunday
  std::uint16_t day = 0;          // 1 to 31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// GetLocalTime and GetSystemTime.
calendar_time_t local_clock();
calendar_time_t utc_clock();

// SystemTimeToFileTime: false when a field is out of range.
bool calendar_to_file_time(const calendar_time_t& fields, file_time_t* out);

// FileTimeToSystemTime: false for ticks of 0x8000000000000000 or more.
bool file_time_to_calendar(file_time_t ticks, calendar_time_t* out);

// FileTimeToDosDateTime: false when the date lies outside 1980 to 2107, where MS-DOS dates end.
bool file_time_to_dos(file_time_t ticks, std::uint16_t* dos_date, std::uint16_t* dos_time);

// mktime with a 32-bit result (_mktime32): seconds since 1970-01-01 00:00 UTC of the fields read as local
// time in the zone of the last refresh_time_zone (clock.h); tm_isdst 0 reads them as standard time. -1 when
// the result does not fit in 0 to 0x7FFFFFFF.
std::int32_t mktime_32(std::tm* fields);

}  // namespace platform
