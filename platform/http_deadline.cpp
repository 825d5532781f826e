#include "platform/http_deadline.h"

#include <algorithm>

#include "platform/http.h"

namespace platform {

http_deadline_t::http_deadline_t(int connect_timeout, int send_timeout, int receive_timeout,
                                 clock_t::time_point start)
    : connect_limit_(std::max(connect_timeout, 0)),
      window_(std::max({send_timeout, receive_timeout, 0})),
      start_(start) {}

bool http_deadline_t::expired(clock_t::time_point now, bool connected, std::uint64_t moved) {
  if (!connected_) {
    if (!connected) return connect_limit_.count() > 0 && now - start_ >= connect_limit_;
    connected_ = true;
    connected_at_ = now;
    samples_.emplace_back(now, moved);
    return false;
  }
  if (window_.count() == 0) return false;
  // One sample per check interval at most, so that a busy caller keeps a short history.
  if (now - samples_.back().first >= check_interval()) samples_.emplace_back(now, moved);
  const clock_t::time_point window_start = now - window_;
  // Drop samples while the next one is still at or before the window's start.
  while (samples_.size() > 1 && samples_[1].first <= window_start) samples_.pop_front();
  if (now - connected_at_ < window_) return false;
  const std::uint64_t floor = static_cast<std::uint64_t>(http_floor_rate) * window_.count() / 1000;
  return moved - samples_.front().second < floor;
}

std::chrono::milliseconds http_deadline_t::check_interval() const {
  const auto shortest = std::min(connect_limit_.count() > 0 ? connect_limit_ : window_,
                                 window_.count() > 0 ? window_ : connect_limit_);
  return std::clamp(shortest / 20, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

}  // namespace platform
