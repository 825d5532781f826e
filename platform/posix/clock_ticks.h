// A POSIX time (seconds and nanoseconds since 1970, as the system clock and file times give it) in the
// seam's 100-ns ticks.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/ticks.h"

namespace platform {

inline std::int64_t ticks_since_1970(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * ticks_per_second + ts.tv_nsec / 100;
}

}  // namespace platform
