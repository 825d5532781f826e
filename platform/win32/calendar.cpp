// Calendar time on Windows: kernel32's clocks and conversions, the CRT's 32-bit mktime.
#include "platform/calendar.h"

#include <time.h>
#include <windows.h>

namespace platform {
namespace {

calendar_time_t from_systemtime(const SYSTEMTIME& st) {
  calendar_time_t out;
  out.year = st.wYear;
  out.month = st.wMonth;
  out.day_of_week = st.wDayOfWeek;
  out.day = st.wDay;
  out.hour = st.wHour;
  out.minute = st.wMinute;
  out.second = st.wSecond;
  out.milliseconds = st.wMilliseconds;
  return out;
}

FILETIME to_filetime(file_time_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace

calendar_time_t local_clock() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return from_systemtime(st);
}

calendar_time_t utc_clock() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return from_systemtime(st);
}

bool calendar_to_file_time(const calendar_time_t& fields, file_time_t* out) {
  SYSTEMTIME st;
  st.wYear = fields.year;
  st.wMonth = fields.month;
  st.wDayOfWeek = fields.day_of_week;
  st.wDay = fields.day;
  st.wHour = fields.hour;
  st.wMinute = fields.minute;
  st.wSecond = fields.second;
  st.wMilliseconds = fields.milliseconds;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *out = (static_cast<file_time_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

bool file_time_to_calendar(file_time_t ticks, calendar_time_t* out) {
  FILETIME ft = to_filetime(ticks);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  *out = from_systemtime(st);
  return true;
}

bool file_time_to_dos(file_time_t ticks, std::uint16_t* dos_date, std::uint16_t* dos_time) {
  FILETIME ft = to_filetime(ticks);
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToDosDateTime(&ft, &date, &time)) return false;
  *dos_date = date;
  *dos_time = time;
  return true;
}

// The 64-bit msvcrt.dll has no _mktime32; its _mktime64 gives the same values, narrowed here to the 32-bit
// range (anything outside it is -1, as _mktime32 reports).
std::int32_t mktime_32(std::tm* fields) {
  const __time64_t t = _mktime64(fields);
  return t < 0 || t > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(t);
}

}  // namespace platform
