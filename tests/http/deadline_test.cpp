// The deadline of one exchange, driven with made-up time points: 2 s to connect, then a floor of 16 KiB/s of
// body averaged over a 3 s window.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "http/http_client.h"
#include "platform/http.h"
#include "platform/http_deadline.h"

namespace {

using platform::http_deadline_t;
using clock_type = http_deadline_t::clock_t;
using std::chrono::milliseconds;

struct step_t {
  int at_ms;  // since the start
  bool connected;
  std::uint64_t moved;  // body bytes so far
};

// The time of the first step at which the deadline reports expiry; -1 when none does.
int expires_at(const std::vector<step_t>& steps) {
  const clock_type::time_point start{};
  http_deadline_t deadline(2000, 3000, 1000, start);
  for (const step_t& step : steps) {
    if (deadline.expired(start + milliseconds(step.at_ms), step.connected, step.moved)) return step.at_ms;
  }
  return -1;
}

// A step every 100 ms from from_ms to to_ms, moving rate bytes a second from moved_at_from on.
std::vector<step_t> steady(int from_ms, int to_ms, std::uint64_t rate, std::uint64_t moved_at_from = 0) {
  std::vector<step_t> steps;
  for (int t = from_ms; t <= to_ms; t += 100)
    steps.push_back({t, true, moved_at_from + rate * (t - from_ms) / 1000});
  return steps;
}

TEST(HttpDeadline, ConnectingIsBoundByTheConnectionTimeOut) {
  EXPECT_EQ(expires_at({{1000, false, 0}, {1999, false, 0}, {2000, false, 0}}), 2000);
  // Connected in time: the connection bound no longer applies, and the window starts there.
  std::vector<step_t> steps = {{1900, false, 0}};
  for (const step_t& step : steady(1900, 4800, 0)) steps.push_back(step);
  EXPECT_EQ(expires_at(steps), -1);
}

TEST(HttpDeadline, OnceConnectedTheBodyMustKeepTheFloorRate) {
  const std::uint64_t floor = platform::http_floor_rate;
  // Nothing moves: expired one window after connecting.
  EXPECT_EQ(expires_at(steady(0, 10000, 0)), 3000);
  // Well above the floor for a long time: never.
  EXPECT_EQ(expires_at(steady(0, 60000, 4 * floor)), -1);
  // Under the floor: a trickle of one byte every 200 ms.
  EXPECT_EQ(expires_at(steady(0, 10000, 5)), 3000);
  // Fast at first, then a stall: expired one window after the stall began, not after the fast part's credit.
  std::vector<step_t> steps = steady(0, 5000, 100 * floor);
  for (const step_t& step : steady(5100, 20000, 0, 100 * floor * 5)) steps.push_back(step);
  const int at = expires_at(steps);
  EXPECT_GE(at, 8000);
  EXPECT_LE(at, 8300);
}

// The upload's settings: three minutes on each of the four waits, so three minutes to connect, and once
// connected a three-minute window for the floor rate.
TEST(HttpDeadline, TheUploadWaitsThreeMinutes) {
  const http::timeouts_t& upload = http::upload_timeouts;
  for (int wait : {upload.resolve, upload.connect, upload.send, upload.receive}) EXPECT_EQ(wait, 180000);

  const clock_type::time_point start{};
  http_deadline_t connecting(upload.connect, upload.send, upload.receive, start);
  EXPECT_FALSE(connecting.expired(start + milliseconds(179999), false, 0));
  EXPECT_TRUE(connecting.expired(start + milliseconds(180000), false, 0));

  http_deadline_t stalled(upload.connect, upload.send, upload.receive, start);
  EXPECT_FALSE(stalled.expired(start, true, 0));
  EXPECT_FALSE(stalled.expired(start + milliseconds(179999), true, 0));
  EXPECT_TRUE(stalled.expired(start + milliseconds(180000), true, 0));
}

}  // namespace
