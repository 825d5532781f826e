#include "platform/http_deadline.h"

#include <algorithm>

#include "platform/http.h"

namespace platform {

using std::chrono::milliseconds;

http_deadline_t::http_deadline_t(int connect_timeout, int send_timeout, int receive_timeout,
                                 std::uint64_t body_length, clock_t::time_point start)
    : connect_limit_(std::max(connect_timeout, 0)),
      window_(std::max({send_timeout, receive_timeout, 0})),
      receive_limit_(std::max(receive_timeout, 0)),
      body_length_(body_length),
      start_(start) {}

void http_deadline_t::start_window(clock_t::time_point now, std::uint64_t moved) {
  window_start_ = now;
  samples_.clear();
  samples_.emplace_back(now, moved);
}

bool http_deadline_t::under_floor(clock_t::time_point now, std::uint64_t moved) {
  if (window_.count() == 0) return false;
  // One sample per check interval at most, so that a busy caller keeps a short history.
  if (now - samples_.back().first >= check_interval()) samples_.emplace_back(now, moved);
  const clock_t::time_point window_start = now - window_;
  // Drop samples while the next one is still at or before the window's start.
  while (samples_.size() > 1 && samples_[1].first <= window_start) samples_.pop_front();
  if (now - window_start_ < window_) return false;
  const std::uint64_t floor = static_cast<std::uint64_t>(http_floor_rate) * window_.count() / 1000;
  return moved - samples_.front().second < floor;
}

milliseconds http_deadline_t::drain_allowance(clock_t::time_point now,
                                              const http_progress_t& progress) const {
  const std::int64_t sending_ms = std::chrono::duration_cast<milliseconds>(now - connected_at_).count();
  // At the floor rate since the connection was made, the peer has read the whole body by now plus this.
  const std::int64_t at_floor_ms = static_cast<std::int64_t>(body_length_ * 1000 / http_floor_rate);
  const std::int64_t floor_left_ms = std::max<std::int64_t>(at_floor_ms - sending_ms, 0);
  const std::uint64_t held = std::min(progress.sent, http_buffered_bound);
  std::uint64_t rate = 0;  // bytes a second the peer is known to read at; 0 when unknown
  if (progress.delivery_known) {
    // Acknowledged is not yet read: the peer's own buffer may still hold a part, which it reads at the pace
    // its acknowledgements came at over the last window.
    const auto span_ms = std::chrono::duration_cast<milliseconds>(now - samples_.front().first).count();
    rate = span_ms <= 0 ? UINT64_MAX : (delivered_ - samples_.front().second) * 1000 / span_ms;
  } else if (progress.sent > http_buffered_bound && sending_ms > 0) {
    // The writes had to wait for the peer to read all but what the buffers hold, so it read at least that
    // fast.
    rate = (progress.sent - http_buffered_bound) * 1000 / static_cast<std::uint64_t>(sending_ms);
  }
  if (rate == 0) return milliseconds(floor_left_ms);
  if (rate == UINT64_MAX) return milliseconds(0);
  const auto drain_ms =
      static_cast<std::int64_t>(held * 1000 / std::max<std::uint64_t>(rate, http_floor_rate));
  return milliseconds(std::min(drain_ms, floor_left_ms));
}

bool http_deadline_t::expired(clock_t::time_point now, const http_progress_t& progress) {
  if (stage_ == stage_t::connecting) {
    if (!progress.connected) return connect_limit_.count() > 0 && now - start_ >= connect_limit_;
    stage_ = stage_t::sending;
    connected_at_ = now;
    start_window(now, 0);
  }
  if (stage_ == stage_t::sending && !progress.reply_started) {
    const std::uint64_t held = progress.delivery_known ? std::min(progress.unacknowledged, progress.sent) : 0;
    delivered_ = std::max(delivered_, progress.sent - held);
    const bool handed_over = progress.sent >= body_length_;
    if (!handed_over || (progress.delivery_known && progress.unacknowledged > 0)) {
      return under_floor(now, delivered_);
    }
    stage_ = stage_t::waiting;
    reply_due_ = now;
    reply_due_ += drain_allowance(now, progress);
    reply_due_ += receive_limit_;
  }
  if (stage_ != stage_t::receiving) {
    if (!progress.reply_started) return receive_limit_.count() > 0 && now >= reply_due_;
    stage_ = stage_t::receiving;
    start_window(now, progress.received);
  }
  return under_floor(now, progress.received);
}

milliseconds http_deadline_t::reply_wait_left(clock_t::time_point now) const {
  if (receive_limit_.count() == 0) return milliseconds(-1);
  if (stage_ != stage_t::waiting) return receive_limit_;
  return std::max(std::chrono::duration_cast<milliseconds>(reply_due_ - now), milliseconds(0));
}

milliseconds http_deadline_t::check_interval() const {
  const auto shortest = std::min(connect_limit_.count() > 0 ? connect_limit_ : window_,
                                 window_.count() > 0 ? window_ : connect_limit_);
  return std::clamp(shortest / 20, milliseconds(10), milliseconds(1000));
}

}  // namespace platform
