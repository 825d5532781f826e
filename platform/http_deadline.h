// The deadline of one HTTP exchange, the same rule on both systems (see http_send_request in
// platform/http.h). Two bounds, both derived from the session's time-outs:
//   - until the connection is up (name resolution, TCP and TLS), the exchange may take the connection
//   time-out;
//   - once it is up, every window of the last W milliseconds, W the larger of the sending and receiving
//     time-outs, must have moved at least http_floor_rate bytes a second of body (sent and received
//     together). The first check comes W after the connection was made, so a small request has W to finish.
// A stall, a peer that trickles one byte a second, or header lines that never end (they move no body) all
// fall under the floor within one window; the body itself is bounded (the request by its length, the reply by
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

class http_deadline_t {
 public:
  using clock_t = std::chrono::steady_clock;

  // Time-outs in milliseconds as the session holds them; 0 or less leaves that bound out.
  http_deadline_t(int connect_timeout, int send_timeout, int receive_timeout, clock_t::time_point start);

  // True once the exchange is out of time at now, given whether it is connected and how many body bytes it
  // has moved so far (a count that only grows).
  bool expired(clock_t::time_point now, bool connected, std::uint64_t moved);

  // How long the owner may wait between two questions without overshooting a bound by much.
  std::chrono::milliseconds check_interval() const;

 private:
  std::chrono::milliseconds connect_limit_;
  std::chrono::milliseconds window_;
  clock_t::time_point start_;
  bool connected_ = false;
  clock_t::time_point connected_at_;
  // (time, bytes moved by then), oldest first; one sample at or before the window's start is kept.
  std::deque<std::pair<clock_t::time_point, std::uint64_t>> samples_;
};

}  // namespace platform
