// The one time unit of the seam, the 100-ns tick, and the two epochs it is counted from: the system clock
// counts from 1970-01-01 00:00 UTC, file times (FILETIME) from 1601-01-01 00:00 UTC.
#pragma once

#include <cstdint>
#include <type_traits>

namespace platform {

inline constexpr std::int64_t ticks_per_second = 10000000;

// Ticks from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
inline constexpr std::int64_t ticks_1601_to_1970 = 11644473600LL * ticks_per_second;
static_assert(ticks_1601_to_1970 == 116444736000000000LL);

// File times: ticks since 1601-01-01 00:00 UTC, as FILETIME holds them.
using file_time_t = std::uint64_t;

// A point on the system clock: ticks since 1970-01-01 00:00 UTC. A type of its own, so that it can never be
// taken for a file time (ticks since 1601) or for a plain count: the difference of two points is a count of
// ticks, and a count added to a point moves it.
class ticks_since_1970_t {
 public:
  constexpr ticks_since_1970_t() = default;
  constexpr explicit ticks_since_1970_t(std::int64_t count) : count_(count) {}
  constexpr std::int64_t count() const { return count_; }

  friend constexpr std::int64_t operator-(ticks_since_1970_t later, ticks_since_1970_t earlier) {
    return later.count_ - earlier.count_;
  }
  friend constexpr ticks_since_1970_t operator+(ticks_since_1970_t point, std::int64_t ticks) {
    return ticks_since_1970_t(point.count_ + ticks);
  }
  friend constexpr ticks_since_1970_t operator-(ticks_since_1970_t point, std::int64_t ticks) {
    return ticks_since_1970_t(point.count_ - ticks);
  }
  friend constexpr bool operator==(ticks_since_1970_t a, ticks_since_1970_t b) {
    return a.count_ == b.count_;
  }
  friend constexpr bool operator!=(ticks_since_1970_t a, ticks_since_1970_t b) {
    return a.count_ != b.count_;
  }
  friend constexpr bool operator<(ticks_since_1970_t a, ticks_since_1970_t b) { return a.count_ < b.count_; }

 private:
  std::int64_t count_ = 0;
};

static_assert(!std::is_convertible_v<file_time_t, ticks_since_1970_t> &&
                  !std::is_convertible_v<ticks_since_1970_t, file_time_t> &&
                  !std::is_convertible_v<ticks_since_1970_t, std::int64_t>,
              "a point since 1970 never passes for a file time or a count");

}  // namespace platform
