// HTTP operations on Windows: thin calls of WinHTTP, plus the deadline of each exchange.
//
// The deadline (platform/http_deadline.h) is kept by the calling thread. From the send on, the calls of a
// request that can block (send, write, receive, query available data, read) run on a worker thread of the
// request while the caller waits and checks the deadline now and then. At the deadline the caller closes the
// request handle, which makes WinHTTP cancel the blocked call, and fails with 12002; every later call on the
// request fails the same way without touching the closed handle, and closing it later closes nothing.
// Wine's WinHTTP does not cancel a blocked synchronous call when its handle is closed, so the caller never
// waits for the cancelled call: it is left to end on its own, and it touches nothing but what it shares with
// the worker (its own buffers, never the caller's).
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_deadline.h"

namespace platform {
namespace {

// The size of the pieces the body is written in.
constexpr std::uint32_t write_piece = 65536;

// How long a cancelled call is given to come back before it is left behind.
constexpr std::chrono::milliseconds cancel_grace(500);

// One blocking call handed to the worker, with its result and the worker's last error once it has run.
struct call_t {
  std::function<BOOL()> work;
  BOOL result = FALSE;
  DWORD error = 0;
  bool done = false;
};

// The worker and the deadline of one request.
class exchange_guard_t {
 public:
  exchange_guard_t(HINTERNET request, const http_deadline_t& deadline)
      : request_(request), deadline_(deadline), shared_(std::make_shared<shared_t>()) {
    worker_ = std::thread(serve, shared_);
  }
  ~exchange_guard_t() {
    bool busy = false;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->quit = true;
      busy = shared_->call != nullptr && !shared_->call->done;
    }
    shared_->wake.notify_all();
    // A call left behind may never come back: its thread is let go instead of waited for.
    if (busy) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
  exchange_guard_t(const exchange_guard_t&) = delete;
  exchange_guard_t& operator=(const exchange_guard_t&) = delete;

  // Runs work on the worker and returns its result with its last error; FALSE with 12002 once the deadline
  // has passed. work must own everything it touches.
  BOOL run(std::function<BOOL()> work) {
    if (fired_) return time_out();
    auto call = std::make_shared<call_t>();
    call->work = std::move(work);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->call = call;
    shared_->wake.notify_all();
    const auto interval = deadline_.check_interval();
    while (!shared_->wake.wait_for(lock, interval, [&] { return call->done; })) {
      if (!deadline_.expired(http_deadline_t::clock_t::now(), progress_)) continue;
      fired_ = true;
      lock.unlock();
      WinHttpCloseHandle(request_);
      lock.lock();
      shared_->wake.wait_for(lock, cancel_grace, [&] { return call->done; });
      return time_out();
    }
    SetLastError(call->error);
    return call->result;
  }

  // The deadline learns of the connection at once, not at its next look (which may come only after the
  // whole body has been handed over): its estimate of how fast the peer takes the body counts from here.
  void connected() {
    progress_.connected = true;
    deadline_.expired(http_deadline_t::clock_t::now(), progress_);
  }
  void sent(std::uint64_t bytes) { progress_.sent += bytes; }
  void reply_started() { progress_.reply_started = true; }
  void received(std::uint64_t bytes) { progress_.received += bytes; }
  bool fired() const { return fired_; }

  // Once the body is handed over: how long the reply may still take under the deadline (negative: no
  // bound).
  std::chrono::milliseconds reply_wait_left() {
    const auto now = http_deadline_t::clock_t::now();
    deadline_.expired(now, progress_);  // brings the deadline to the waiting stage; the next call checks
    return deadline_.reply_wait_left(now);
  }

  static BOOL time_out() {
    SetLastError(error_timeout);
    return FALSE;
  }

 private:
  struct shared_t {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<call_t> call;
    bool quit = false;
  };

  static void serve(std::shared_ptr<shared_t> shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
      shared->wake.wait(lock,
                        [&] { return shared->quit || (shared->call != nullptr && !shared->call->done); });
      if (shared->call == nullptr || shared->call->done) return;  // quit, nothing left to run
      std::shared_ptr<call_t> call = shared->call;
      lock.unlock();
      const BOOL result = call->work();
      const DWORD error = GetLastError();
      lock.lock();
      call->result = result;
      call->error = error;
      call->done = true;
      shared->wake.notify_all();
    }
  }

  HINTERNET request_;
  http_deadline_t deadline_;
  // WinHTTP hides its socket: how much of the body the peer has taken is unknown (delivery_known stays
  // false), and the deadline allows for what the socket buffers may still hold.
  http_progress_t progress_;
  bool fired_ = false;
  std::shared_ptr<shared_t> shared_;
  std::thread worker_;
};

// Guards by request handle, from the send to the close.
std::mutex guards_mutex;
std::map<HINTERNET, std::unique_ptr<exchange_guard_t>>& guards() {
  static std::map<HINTERNET, std::unique_ptr<exchange_guard_t>> live;
  return live;
}

exchange_guard_t* guard_of(HINTERNET request) {
  std::lock_guard<std::mutex> lock(guards_mutex);
  auto found = guards().find(request);
  return found == guards().end() ? nullptr : found->second.get();
}

// Runs a blocking call under the request's guard, or directly before the request was sent.
BOOL guarded(HINTERNET request, std::function<BOOL()> work) {
  exchange_guard_t* guard = guard_of(request);
  return guard == nullptr ? work() : guard->run(std::move(work));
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
                           query_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000), total_length,
                           http_deadline_t::clock_t::now());
  exchange_guard_t* guard = nullptr;
  {
    std::lock_guard<std::mutex> lock(guards_mutex);
    std::unique_ptr<exchange_guard_t>& slot = guards()[request];
    slot.reset();
    slot = std::make_unique<exchange_guard_t>(request, deadline);
    guard = slot.get();
  }
  auto header_text =
      std::make_shared<std::wstring>(headers == nullptr ? L"" : std::wstring(headers, headers_length));
  if (!guard->run([request, header_text, total_length] {
        return WinHttpSendRequest(
            request, header_text->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_text->c_str(),
            static_cast<DWORD>(header_text->size()), WINHTTP_NO_REQUEST_DATA, 0, total_length, 0);
      })) {
    return false;
  }
  guard->connected();
  // The piece is the worker's as much as ours: a write left behind at the deadline may still read it.
  auto piece = std::make_shared<std::vector<unsigned char>>(std::min(total_length, write_piece));
  auto written = std::make_shared<DWORD>(0);
  for (std::uint32_t left = total_length; left > 0;) {
    std::uint32_t got = 0;
    const std::uint32_t want = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(piece->size()));
    if (!body->read(piece->data(), want, &got) || got == 0 || got > want) {
      // Nothing more is written: the request stays short of its Content-Length and is closed by the caller.
      SetLastError(error_operation_cancelled);
      return false;
    }
    for (std::uint32_t at = 0; at < got; at += *written) {
      if (!guard->run([request, piece, written, at, got] {
            *written = 0;
            return WinHttpWriteData(request, piece->data() + at, got - at, written.get());
          })) {
        return false;
      }
      if (*written == 0) {
        SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
        return false;
      }
      guard->sent(*written);
    }
    left -= got;
  }
  // WinHTTP's own receive time-outs count from the last write, and the server may still be reading what the
  // socket buffers hold: they are stretched so that the deadline, which allows for that, decides alone.
  const auto wait_left = guard->reply_wait_left();
  if (wait_left.count() >= 0) {
    const DWORD own = static_cast<DWORD>(std::min<std::int64_t>(wait_left.count() + 10000, 0x7FFFFFFF));
    DWORD receive = std::max<DWORD>(own, query_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof(receive));
  }
  return true;
}

bool http_receive_response(http_handle_t request) {
  if (!guarded(request, [request] { return WinHttpReceiveResponse(request, nullptr); })) return false;
  if (exchange_guard_t* guard = guard_of(request)) guard->reply_started();
  return true;
}

int http_query_headers(http_handle_t request, std::uint32_t level, void* buffer, std::uint32_t* length) {
  // The headers are in by now: the query does not wait for the network.
  exchange_guard_t* guard = guard_of(request);
  if (guard != nullptr && guard->fired()) return exchange_guard_t::time_out();
  DWORD size = *length;
  BOOL result = WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                                    WINHTTP_NO_HEADER_INDEX);
  *length = size;
  return result;
}

bool http_query_data_available(http_handle_t request, std::uint32_t* available) {
  *available = 0;
  auto count = std::make_shared<DWORD>(0);
  if (!guarded(request, [request, count] { return WinHttpQueryDataAvailable(request, count.get()); }))
    return false;
  *available = *count;
  return true;
}

bool http_read_data(http_handle_t request, void* buffer, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  // Read into a buffer of the call's own, then copied out: a read left behind never writes into ours.
  auto piece = std::make_shared<std::vector<unsigned char>>(count);
  auto got = std::make_shared<DWORD>(0);
  if (!guarded(request, [request, piece, got] {
        return WinHttpReadData(request, piece->data(), static_cast<DWORD>(piece->size()), got.get());
      })) {
    return false;
  }
  const std::uint32_t delivered = std::min<std::uint32_t>(*got, count);
  if (delivered > 0) std::memcpy(buffer, piece->data(), delivered);
  *read = delivered;
  if (exchange_guard_t* guard = guard_of(request)) guard->received(delivered);
  return true;
}

bool http_set_timeouts(http_handle_t session, int resolve, int connect, int send, int receive) {
  return WinHttpSetTimeouts(session, resolve, connect, send, receive) != FALSE;
}

bool http_close_handle(http_handle_t handle) {
  std::unique_ptr<exchange_guard_t> guard;
  {
    std::lock_guard<std::mutex> lock(guards_mutex);
    auto found = guards().find(handle);
    if (found != guards().end()) {
      guard = std::move(found->second);
      guards().erase(found);
    }
  }
  // The guard ends before the handle goes; a handle it closed at the deadline is not closed again.
  const bool closed = guard != nullptr && guard->fired();
  guard.reset();
  if (closed) return true;
  return WinHttpCloseHandle(handle) != FALSE;
}

}  // namespace platform
