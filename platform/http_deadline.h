// The deadline of one HTTP exchange, the same rule on both systems (see http_exchange in
// platform/http.h). It ends exchanges that have stopped or crawl, never a live one, however slow the link, as
// long as it keeps above http_floor_rate. The exchange goes through four stages:
//   - connecting (name resolution, TCP and TLS): bounded by the connection time-out;
//   - sending the request body: every window of the last W milliseconds, W the larger of the sending and
//     receiving time-outs, must have delivered at least http_floor_rate bytes a second of body. The first
//     check comes W after the connection was made;
//   - waiting for the reply, once the whole body has been delivered: the status line and headers are due
//     the receiving time-out after the peer can have read what the buffers still hold (see below);
//   - receiving the reply body: the floor rule again, over a window that starts when the headers arrived.
//
// Delivered is not the same as handed to the system: the socket buffers of both ends take megabytes at once,
// and a server then reads them at its own pace. Where the system tells how much of what it took the peer has
// acknowledged (Linux), that is what counts while the body is sent; where it cannot (WinHTTP hides its
// socket), the bytes handed over count, which move at the peer's pace once the buffers are full. When all is
// acknowledged (or handed over), the buffers may still hold up to http_buffered_bound of it, and the reply's
// wait starts when the peer can have read that: at the pace its acknowledgements came at over the last
// window, or, where unknown, at the pace the writes showed (all but the bound had to be read before the last
// write went through); never later than a peer reading at the floor rate since the connection was made needs
// for the whole body, and for a body the buffers may hold whole and no known pace, exactly then.
//
// A stall, a peer that trickles one byte a second, or header lines that never end all end within one window
// or one receiving time-out; the body itself is bounded (the request by its length, the reply by
// http_reply_body_limit), so the whole exchange ends in bounded time.
//
// The owner asks expired() now and then (at least every check_interval()) with what it knows at the time;
// this class keeps no clock of its own, so tests can drive it with any time points.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace platform {

// What the owner of an exchange knows of it at one moment. Counts only grow.
struct http_progress_t {
  bool connected = false;
  // Request body bytes handed to the system.
  std::uint64_t sent = 0;
  // Whether the system tells how much of what it was handed the peer has not acknowledged yet, and how much.
  bool delivery_known = false;
  std::uint64_t unacknowledged = 0;
  // The reply's status line and header lines have all arrived.
  bool reply_started = false;
  // Reply body bytes taken in.
  std::uint64_t received = 0;
};

// The most request bytes the socket buffers of both ends are taken to hold at once (Linux's defaults let a
// socket's sending buffer grow to 4 MiB and the peer's receiving buffer to 6 MiB).
inline constexpr std::uint64_t http_buffered_bound = std::uint64_t{16} << 20;

class http_deadline_t {
 public:
  using clock_t = std::chrono::steady_clock;

  // Time-outs in milliseconds as the session holds them; 0 or less leaves that bound out. body_length is the
  // request body's length.
  http_deadline_t(int connect_timeout, int send_timeout, int receive_timeout, std::uint64_t body_length,
                  clock_t::time_point start);

  // True once the exchange is out of time at now, given what the owner knows of it.
  bool expired(clock_t::time_point now, const http_progress_t& progress);

  // How long the owner may wait between two questions without overshooting a bound by much.
  std::chrono::milliseconds check_interval() const;

  // While the reply is awaited: how long it may still take from now (the bound of the waiting stage); a
  // negative count for no bound. Otherwise the receiving time-out.
  std::chrono::milliseconds reply_wait_left(clock_t::time_point now) const;

 private:
  enum class stage_t { connecting, sending, waiting, receiving };

  // Starts a new floor window at now.
  void start_window(clock_t::time_point now, std::uint64_t moved);
  // Once the whole body is handed over (or acknowledged, where the system tells): how long the peer may still
  // need to read what the buffers hold.
  std::chrono::milliseconds drain_allowance(clock_t::time_point now, const http_progress_t& progress) const;
  // The floor rule over the current window, with moved the count it watches.
  bool under_floor(clock_t::time_point now, std::uint64_t moved);

  std::chrono::milliseconds connect_limit_;
  std::chrono::milliseconds window_;
  std::chrono::milliseconds receive_limit_;
  std::uint64_t body_length_;
  clock_t::time_point start_;
  stage_t stage_ = stage_t::connecting;
  clock_t::time_point connected_at_;
  clock_t::time_point window_start_;
  clock_t::time_point reply_due_;
  std::uint64_t delivered_ = 0;
  // (time, count by then), oldest first; one sample at or before the window's start is kept.
  std::deque<std::pair<clock_t::time_point, std::uint64_t>> samples_;
};

}  // namespace platform
