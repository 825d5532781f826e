// The deadline of one exchange, driven with made-up time points: first with short time-outs (2 s to
// connect, a 3 s window), then with the upload's three minutes against a model of a slow but live server
// behind socket buffers, and of servers that stop, crawl or never answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "http/http_client.h"
#include "platform/http.h"
#include "platform/http_deadline.h"

namespace {

using platform::http_deadline_t;
using platform::http_progress_t;
using clock_type = http_deadline_t::clock_t;
using std::chrono::milliseconds;

constexpr std::uint64_t floor_rate = platform::http_floor_rate;

struct step_t {
  int at_ms;  // since the start
  bool connected;
  std::uint64_t moved;  // request body bytes handed over so far
};

// The time of the first step at which the deadline reports expiry; -1 when none does. The body is longer
// than anything the steps send, and the system tells nothing of its delivery.
int expires_at(const std::vector<step_t>& steps) {
  const clock_type::time_point start{};
  http_deadline_t deadline(2000, 3000, 1000, std::uint64_t{1} << 30, start);
  for (const step_t& step : steps) {
    http_progress_t progress;
    progress.connected = step.connected;
    progress.sent = step.moved;
    if (deadline.expired(start + milliseconds(step.at_ms), progress)) return step.at_ms;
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

TEST(HttpDeadline, WhileTheBodyIsSentItMustKeepTheFloorRate) {
  // Nothing moves: expired one window after connecting.
  EXPECT_EQ(expires_at(steady(0, 10000, 0)), 3000);
  // Just above the floor for a long time: never.
  EXPECT_EQ(expires_at(steady(0, 60000, floor_rate + floor_rate / 8)), -1);
  // Under the floor: a trickle of one byte every 200 ms.
  EXPECT_EQ(expires_at(steady(0, 10000, 5)), 3000);
  // Fast at first, then a stall: expired one window after the stall began, not after the fast part's credit.
  std::vector<step_t> steps = steady(0, 5000, 100 * floor_rate);
  for (const step_t& step : steady(5100, 20000, 0, 100 * floor_rate * 5)) steps.push_back(step);
  const int at = expires_at(steps);
  EXPECT_GE(at, 8000);
  EXPECT_LE(at, 8300);
}

// The upload's settings: three minutes on each of the four waits, so three minutes to connect, and once
// connected a three-minute window for the floor rate and three minutes for the reply.
TEST(HttpDeadline, TheUploadWaitsThreeMinutes) {
  const http::timeouts_t& upload = http::upload_timeouts;
  for (int wait : {upload.resolve, upload.connect, upload.send, upload.receive}) EXPECT_EQ(wait, 180000);
  // A rate no live link falls under, averaged over the window.
  EXPECT_EQ(floor_rate, 1024u);

  const clock_type::time_point start{};
  http_deadline_t connecting(upload.connect, upload.send, upload.receive, 1000, start);
  EXPECT_FALSE(connecting.expired(start + milliseconds(179999), http_progress_t{}));
  EXPECT_TRUE(connecting.expired(start + milliseconds(180000), http_progress_t{}));

  http_progress_t connected;
  connected.connected = true;
  http_deadline_t stalled(upload.connect, upload.send, upload.receive, 1000, start);
  EXPECT_FALSE(stalled.expired(start, connected));
  EXPECT_FALSE(stalled.expired(start + milliseconds(179999), connected));
  EXPECT_TRUE(stalled.expired(start + milliseconds(180000), connected));
}

// A server behind a connection, second by second from the moment it is connected: it reads the body at
// read_rate, up to stop_reading_at bytes; the client's system takes buffered bytes more than the server has
// read (and tells how many are unacknowledged only when delivery_known). answer_after seconds after the whole
// body was read, the reply's headers arrive (never when negative), then its body at reply_rate.
struct server_t {
  std::uint64_t body_length;
  std::uint64_t read_rate;
  std::uint64_t buffered;
  bool delivery_known;
  int answer_after;
  std::uint64_t reply_rate = 1 << 20;
  std::uint64_t stop_reading_at = UINT64_MAX;
};

// The second at which the deadline with the upload's time-outs expires, asked once a second as the owners
// do; -1 when the exchange is still alive at limit_s or the reply (of the most body the client takes) is
// complete.
int upload_expires_at(const server_t& server, int limit_s) {
  const clock_type::time_point start{};
  const http::timeouts_t& upload = http::upload_timeouts;
  http_deadline_t deadline(upload.connect, upload.send, upload.receive, server.body_length, start);
  const std::uint64_t readable = std::min(server.body_length, server.stop_reading_at);
  const std::uint64_t done_s = (server.body_length + server.read_rate - 1) / server.read_rate;
  for (int t = 0; t <= limit_s; ++t) {
    http_progress_t progress;
    progress.connected = true;
    const std::uint64_t read = std::min(readable, server.read_rate * static_cast<std::uint64_t>(t));
    progress.sent = std::min(server.body_length, read + server.buffered);
    progress.delivery_known = server.delivery_known;
    progress.unacknowledged = progress.sent - read;
    const bool all_read = read == server.body_length;
    const std::int64_t replying =
        static_cast<std::int64_t>(t) - static_cast<std::int64_t>(done_s) - server.answer_after;
    progress.reply_started = all_read && server.answer_after >= 0 && replying >= 0;
    if (progress.reply_started) progress.received = server.reply_rate * static_cast<std::uint64_t>(replying);
    if (progress.received >= platform::http_reply_body_limit) return -1;
    if (deadline.expired(start + std::chrono::seconds(t), progress)) return t;
  }
  return -1;
}

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mb = 1000000;

TEST(HttpDeadline, ASlowButLiveServerIsNeverCutOff) {
  struct row_t {
    const char* what;
    server_t server;
  };
  // Loopback sockets take about 2 MiB before a write waits; at 2 KiB/s a 1 MB body is wholly in the buffers
  // at once and the server reads for over eight minutes.
  const row_t rows[] = {
      {"5 MB at 24 KiB/s, delivery known", {5 * mb, 24 * kib, 2 << 20, true, 0}},
      {"5 MB at 24 KiB/s, delivery unknown", {5 * mb, 24 * kib, 2 << 20, false, 0}},
      {"5 MB at 12 KiB/s, delivery unknown", {5 * mb, 12 * kib, 2 << 20, false, 0}},
      {"1 MB at 2 KiB/s, delivery known", {1 * mb, 2 * kib, 2 << 20, true, 0}},
      {"1 MB at 2 KiB/s, delivery unknown", {1 * mb, 2 * kib, 2 << 20, false, 0}},
      {"5 MB at 1.2 KiB/s, delivery known", {5 * mb, 1229, 2 << 20, true, 0}},
      {"answered 170 s after the body, delivery known", {5 * mb, 1 << 20, 2 << 20, true, 170}},
      {"answered 170 s after the body, delivery unknown", {5 * mb, 1 << 20, 2 << 20, false, 170}},
      {"read at 24 KiB/s, answered 170 s after", {5 * mb, 24 * kib, 2 << 20, true, 170}},
      {"read at 8 KiB/s, answered 170 s after, delivery unknown", {1 * mb, 8 * kib, 2 << 20, false, 170}},
      {"reply body at 2 KiB/s", {1 * mb, 1 << 20, 2 << 20, true, 0, 2 * kib}},
  };
  for (const row_t& row : rows) EXPECT_EQ(upload_expires_at(row.server, 6000), -1) << row.what;
}

TEST(HttpDeadline, AServerThatStopsCrawlsOrNeverAnswersIsCutOff) {
  struct row_t {
    const char* what;
    server_t server;
    int from_s, to_s;  // when the deadline must expire
  };
  const row_t rows[] = {
      // The peer's system acknowledges nothing more: the floor rule ends it a window after it stopped.
      {"stops reading after 1 MB, delivery known",
       {5 * mb, 24 * kib, 2 << 20, true, 0, 1 << 20, 1 * mb},
       213,
       215},
      // Unknown delivery: the writes wait once the buffers are full, and the same rule ends it.
      {"stops reading after 1 MB, delivery unknown",
       {5 * mb, 24 * kib, 2 << 20, false, 0, 1 << 20, 1 * mb},
       213,
       215},
      {"reads one byte a second, delivery known", {5 * mb, 1, 2 << 20, true, 0}, 180, 181},
      {"reads one byte a second, delivery unknown", {5 * mb, 1, 2 << 20, false, 0}, 180, 181},
      // A body the buffers take whole: the floor rate's time for it, then the receiving time-out.
      {"1 MB read at one byte a second, delivery unknown", {1 * mb, 1, 2 << 20, false, 0}, 1156, 1157},
      // Acknowledged at 1 MiB/s: what the peer's buffer may hold takes it a second more.
      {"never answers, delivery known", {1 * mb, 1 << 20, 2 << 20, true, -1}, 182, 182},
      {"answers 185 s after the body, delivery known", {1 * mb, 1 << 20, 2 << 20, true, 185}, 182, 182},
      {"never answers, delivery unknown", {1 * mb, 1 << 20, 2 << 20, false, -1}, 1156, 1157},
      // More than the buffers hold, taken fast: the peer kept that pace, and what is left is read at once.
      {"50 MB taken in a second, never answered, delivery unknown",
       {50 * mb, 100 << 20, 2 << 20, false, -1},
       181,
       182},
      {"a reply body of one byte a second", {1 * mb, 1 << 20, 2 << 20, true, 0, 1}, 181, 182},
      {"a reply body of 1000 bytes a second", {1 * mb, 1 << 20, 2 << 20, true, 0, 1000}, 181, 182},
  };
  for (const row_t& row : rows) {
    const int at = upload_expires_at(row.server, 6000);
    EXPECT_GE(at, row.from_s) << row.what;
    EXPECT_LE(at, row.to_s) << row.what;
  }
}

// Header lines that never end move no body: the reply's headers are due a receiving time-out after the body
// was delivered, whatever arrives meanwhile.
TEST(HttpDeadline, TheReplysHeadersAreDueWithinTheReceivingTimeOut) {
  const clock_type::time_point start{};
  http_deadline_t deadline(2000, 3000, 1000, 100, start);
  http_progress_t progress;
  progress.connected = true;
  progress.sent = 100;
  progress.delivery_known = true;
  progress.unacknowledged = 60;
  EXPECT_FALSE(deadline.expired(start, progress));
  EXPECT_FALSE(deadline.expired(start + milliseconds(2500), progress));  // 40 bytes of 100 delivered
  progress.unacknowledged = 0;
  EXPECT_FALSE(deadline.expired(start + milliseconds(2600), progress));
  EXPECT_EQ(deadline.reply_wait_left(start + milliseconds(2600)), milliseconds(1000));
  EXPECT_FALSE(deadline.expired(start + milliseconds(3599), progress));
  EXPECT_TRUE(deadline.expired(start + milliseconds(3600), progress));
}

}  // namespace
