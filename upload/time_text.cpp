/*
 * Turns system-clock ticks into local calendar text: the ticks are cut to whole seconds, converted
 * to local time, then formatted by strftime.
 */
#include "upload/time_text.h"

#include <ctime>

#include "platform/clock.h"

namespace upload {

std::string format_local_time(platform::ticks_since_1970_t ticks, const char* pattern) {
  const std::int64_t seconds = ticks.count() / platform::ticks_per_second;
  std::tm calendar{};
  if (!platform::local_calendar_time(seconds, &calendar)) return std::string();
  char buffer[256];
  // Text that would not fit in 256 bytes makes strftime return 0, so the result is empty.
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &calendar);
  return std::string(buffer, n);
}

std::string current_time_text() {
  return format_local_time(platform::system_time_ticks(), time_stamp_pattern);
}

}  // namespace upload
