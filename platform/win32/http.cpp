// HTTP operations on Windows: thin calls of WinHTTP, plus the deadline of each exchange.
//
// The deadline (platform/http_deadline.h) is kept by a watchdog thread per request, started when the request
// is sent and stopped when it is closed. The calls on the request report the body bytes they move; when the
// exchange runs out of time the watchdog closes the request handle, which makes WinHTTP cancel the call that
// is blocked on it. From then on every call on that request fails with 12002 without touching the closed
// handle, and closing it later closes nothing.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http_deadline.h"

namespace platform {
namespace {

// The size of the pieces the body is written in.
constexpr std::uint32_t write_piece = 65536;

class watchdog_t {
 public:
  watchdog_t(HINTERNET request, http_deadline_t deadline) : request_(request), deadline_(deadline) {
    thread_ = std::thread([this] { watch(); });
  }
  ~watchdog_t() { stop(); }

  // Ends the watch; once it returns the watchdog no longer touches the handle.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  watchdog_t(const watchdog_t&) = delete;
  watchdog_t& operator=(const watchdog_t&) = delete;

  void connected() { connected_ = true; }
  void moved(std::uint64_t bytes) { moved_ += bytes; }
  bool fired() const { return fired_; }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto interval = deadline_.check_interval();
    while (!stopping_) {
      if (wake_.wait_for(lock, interval, [this] { return stopping_; })) return;
      if (deadline_.expired(http_deadline_t::clock_t::now(), connected_, moved_)) {
        fired_ = true;
        WinHttpCloseHandle(request_);
        return;
      }
    }
  }

  HINTERNET request_;
  http_deadline_t deadline_;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Watchdogs by request handle. Only the thread that uses the requests touches this map.
std::mutex watchdogs_mutex;
std::map<HINTERNET, std::unique_ptr<watchdog_t>>& watchdogs() {
  static std::map<HINTERNET, std::unique_ptr<watchdog_t>> live;
  return live;
}

watchdog_t* watchdog_of(HINTERNET request) {
  std::lock_guard<std::mutex> lock(watchdogs_mutex);
  auto found = watchdogs().find(request);
  return found == watchdogs().end() ? nullptr : found->second.get();
}

// True when the request's deadline has passed: the last error is then 12002.
bool timed_out(HINTERNET request) {
  watchdog_t* watchdog = watchdog_of(request);
  if (watchdog == nullptr || !watchdog->fired()) return false;
  SetLastError(http_error_timeout);
  return true;
}

int query_timeout(HINTERNET request, DWORD option, int fallback) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!WinHttpQueryOption(request, option, &value, &size)) return fallback;
  return static_cast<int>(value);
}

}  // namespace

http_handle_t http_open(const std::wstring& user_agent) {
  return WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

bool http_crack_url(const std::wstring& url, http_url_parts_t* parts) {
  URL_COMPONENTS components;
  ZeroMemory(&components, sizeof(components));
  // The record size is the x86-64 layout's own (104 bytes); scheme name, user, password and extra
  // information are not asked for, so the path comes back with its query string.
  components.dwStructSize = sizeof(components);
  components.lpszHostName = parts->host_name;
  components.dwHostNameLength = parts->host_name_capacity;
  components.lpszUrlPath = parts->url_path;
  components.dwUrlPathLength = parts->url_path_capacity;
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return false;
  parts->scheme = components.nScheme;
  parts->port = components.nPort;
  return true;
}

http_handle_t http_connect(http_handle_t session, const wchar_t* host_name, std::uint16_t port) {
  return WinHttpConnect(session, host_name, port, 0);
}

http_handle_t http_open_request(http_handle_t connection, const wchar_t* verb, const wchar_t* object_name,
                                bool secure) {
  HINTERNET request = WinHttpOpenRequest(connection, verb, object_name, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return nullptr;
  // WinHTTP follows redirects on its own by default, turning a POST into a GET without its body after 301,
  // 302 and 303; the request engine decides instead.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(request);
    SetLastError(error);
    return nullptr;
  }
  return request;
}

int http_add_request_headers(http_handle_t request, const wchar_t* headers, std::uint32_t length) {
  return WinHttpAddRequestHeaders(request, headers, length, WINHTTP_ADDREQ_FLAG_ADD);
}

bool http_send_request(http_handle_t request, const wchar_t* headers, std::uint32_t headers_length,
                       std::uint32_t total_length, http_body_source_t* body) {
  if (total_length > 0 && body == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The request holds the session's time-outs from when it was opened; WinHTTP's defaults otherwise.
  http_deadline_t deadline(query_timeout(request, WINHTTP_OPTION_CONNECT_TIMEOUT, 60000),
                           query_timeout(request, WINHTTP_OPTION_SEND_TIMEOUT, 30000),
                           query_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000),
                           http_deadline_t::clock_t::now());
  watchdog_t* watchdog = nullptr;
  {
    std::lock_guard<std::mutex> lock(watchdogs_mutex);
    auto& slot = watchdogs()[request];
    slot.reset();
    slot = std::make_unique<watchdog_t>(request, deadline);
    watchdog = slot.get();
  }
  if (!WinHttpSendRequest(request, headers, headers_length, WINHTTP_NO_REQUEST_DATA, 0, total_length, 0)) {
    timed_out(request);
    return false;
  }
  watchdog->connected();
  std::vector<unsigned char> piece(std::min(total_length, write_piece));
  for (std::uint32_t left = total_length; left > 0;) {
    std::uint32_t got = 0;
    const std::uint32_t want = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(piece.size()));
    if (!body->read(piece.data(), want, &got) || got == 0 || got > want) {
      // Nothing more is written: the request stays short of its Content-Length and is closed by the caller.
      SetLastError(http_error_operation_cancelled);
      return false;
    }
    for (std::uint32_t at = 0; at < got;) {
      if (timed_out(request)) return false;
      DWORD written = 0;
      if (!WinHttpWriteData(request, piece.data() + at, got - at, &written) || written == 0) {
        timed_out(request);
        return false;
      }
      watchdog->moved(written);
      at += written;
    }
    left -= got;
  }
  return true;
}

bool http_receive_response(http_handle_t request) {
  if (timed_out(request)) return false;
  if (WinHttpReceiveResponse(request, nullptr)) return true;
  timed_out(request);
  return false;
}

int http_query_headers(http_handle_t request, std::uint32_t level, void* buffer, std::uint32_t* length) {
  if (timed_out(request)) return FALSE;
  DWORD size = *length;
  BOOL result = WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                                    WINHTTP_NO_HEADER_INDEX);
  *length = size;
  return result;
}

bool http_query_data_available(http_handle_t request, std::uint32_t* available) {
  *available = 0;
  if (timed_out(request)) return false;
  DWORD count = 0;
  BOOL result = WinHttpQueryDataAvailable(request, &count);
  *available = count;
  if (!result) timed_out(request);
  return result != FALSE;
}

bool http_read_data(http_handle_t request, void* buffer, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  if (timed_out(request)) return false;
  DWORD got = 0;
  BOOL result = WinHttpReadData(request, buffer, count, &got);
  *read = got;
  if (!result) {
    timed_out(request);
    return false;
  }
  if (watchdog_t* watchdog = watchdog_of(request)) watchdog->moved(got);
  return true;
}

bool http_set_timeouts(http_handle_t session, int resolve, int connect, int send, int receive) {
  return WinHttpSetTimeouts(session, resolve, connect, send, receive) != FALSE;
}

bool http_close_handle(http_handle_t handle) {
  std::unique_ptr<watchdog_t> watchdog;
  {
    std::lock_guard<std::mutex> lock(watchdogs_mutex);
    auto found = watchdogs().find(handle);
    if (found != watchdogs().end()) {
      watchdog = std::move(found->second);
      watchdogs().erase(found);
    }
  }
  // Stopped (joined) before the handle goes, so that it cannot close a handle value WinHTTP hands out again.
  if (watchdog != nullptr) {
    watchdog->stop();
    if (watchdog->fired()) return true;
  }
  return WinHttpCloseHandle(handle) != FALSE;
}

}  // namespace platform
