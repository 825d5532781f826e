// The owner of one platform HTTP handle (session, connection or request).
#pragma once

#include "platform/http.h"

namespace http {

// Holds at most one handle and closes it when destroyed or closed; an empty holder closes nothing. Moved,
// never copied.
class winhttp_handle_t {
 public:
  winhttp_handle_t() = default;
  explicit winhttp_handle_t(platform::http_handle_t handle) : handle_(handle) {}
  ~winhttp_handle_t() { close(); }
  winhttp_handle_t(winhttp_handle_t&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  winhttp_handle_t& operator=(winhttp_handle_t&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  winhttp_handle_t(const winhttp_handle_t&) = delete;
  winhttp_handle_t& operator=(const winhttp_handle_t&) = delete;

  platform::http_handle_t get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  void close() {
    if (handle_ != nullptr) {
      platform::http_close_handle(handle_);
      handle_ = nullptr;
    }
  }

 private:
  platform::http_handle_t handle_ = nullptr;
};

}  // namespace http
