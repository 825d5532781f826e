// Clocks on Windows: the system clock through kernel32, local calendar time through the C run-time, which
// honours TZ.
#include "platform/clock.h"

#include <time.h>
#include <windows.h>

#include "platform/win32/filetime.h"

namespace platform {

ticks_since_1970_t system_time_ticks() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ticks_since_1970_t(static_cast<std::int64_t>(file_time_of(ft)) - ticks_1601_to_1970);
}

void refresh_time_zone() {
  _tzset();
}

bool local_calendar_time(std::int64_t seconds, std::tm* out) {
  _tzset();
  __time64_t t = seconds;
  return _localtime64_s(out, &t) == 0;
}

}  // namespace platform
