// One HTTP exchange on Windows: the WinHTTP calls of one request, in this order, and the deadline that bounds
// them. This is the one place the order lives:
//
//   WinHttpOpen          synchronous session, default proxy setting, the caller's user agent
//   WinHttpCrackUrl      the URL's host and path with query into buffers of 1024 characters
//   WinHttpConnect       the session to host and port (no traffic yet)
//   WinHttpSetTimeouts   the four waits on the session, when the caller gives them
//   WinHttpOpenRequest   the verb, the path with query, the default version, no referrer or accept types,
//                        WINHTTP_FLAG_SECURE for https; then redirects are turned off on it
//   WinHttpAddRequestHeaders   each header line, WINHTTP_ADDREQ_FLAG_ADD
//   WinHttpSendRequest   no data in the call, the body's length as the total (its Content-Length)
//   WinHttpWriteData     the body, in pieces as it is read
//   WinHttpReceiveResponse
//   WinHttpQueryHeaders  the status; for 200 the raw header block and Content-Length, then
//   WinHttpQueryDataAvailable / WinHttpReadData   the reply body until none is left;
//                        for a 3xx the Location instead
//   WinHttpCloseHandle   request, connection, session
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
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <functional>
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

// Owns one WinHTTP handle and closes it; a request the deadline closed is released without closing it again.
class handle_t {
 public:
  explicit handle_t(HINTERNET handle) : handle_(handle) {}
  ~handle_t() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  handle_t(const handle_t&) = delete;
  handle_t& operator=(const handle_t&) = delete;
  HINTERNET get() const { return handle_; }
  void forget() { handle_ = nullptr; }

 private:
  HINTERNET handle_;
};

int query_timeout(HINTERNET request, DWORD option, int fallback) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!WinHttpQueryOption(request, option, &value, &size)) return fallback;
  return static_cast<int>(value);
}

// Fails the exchange with the thread's last error.
bool fail_last(http_result_t* result) {
  result->error = GetLastError();
  if (result->error == 0) result->error = error_internal;
  return false;
}

bool fail_with(http_result_t* result, std::uint32_t error) {
  result->error = error;
  return false;
}

// One header query by information level into text. A value larger than the 4096 wide characters in place is
// read again into a heap array of the size the first call asks for.
bool query_header(HINTERNET request, DWORD level, std::wstring* value) {
  wchar_t fixed[4096] = {};
  DWORD length = 4096;
  if (WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, fixed, &length,
                          WINHTTP_NO_HEADER_INDEX) == TRUE) {
    value->assign(fixed, length / sizeof(wchar_t));
    return true;
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::vector<wchar_t> heap((length + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, heap.data(), &length,
                          WINHTTP_NO_HEADER_INDEX) != TRUE) {
    return false;
  }
  value->assign(heap.data(), std::min<std::size_t>(length / sizeof(wchar_t), heap.size()));
  return true;
}

// Decimal text to a number like atoi: leading white space, one sign, digits up to the first other character;
// no digits give 0. Values beyond 32 bits are clamped.
std::int32_t parse_decimal(const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size() && iswspace(static_cast<wint_t>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = std::min<std::int64_t>(value * 10 + (text[at] - L'0'), std::int64_t{1} << 32);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Sends the request and its body under the guard; false with the result's error set.
bool send(HINTERNET request, exchange_guard_t& guard, const http_request_t& plan, http_result_t* result) {
  const std::uint32_t total_length = plan.body == nullptr ? 0 : plan.body_length;
  if (!guard.run([request, total_length] {
        return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  total_length, 0);
      })) {
    return fail_last(result);
  }
  guard.connected();
  // The piece is the worker's as much as ours: a write left behind at the deadline may still read it.
  auto piece = std::make_shared<std::vector<unsigned char>>(std::min(total_length, write_piece));
  auto written = std::make_shared<DWORD>(0);
  for (std::uint32_t left = total_length; left > 0;) {
    std::uint32_t got = 0;
    const std::uint32_t want = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(piece->size()));
    if (!plan.body->read(piece->data(), want, &got) || got == 0 || got > want) {
      // Nothing more is written: the request stays short of its Content-Length and is closed below.
      result->body_failed = true;
      return fail_with(result, error_operation_cancelled);
    }
    for (std::uint32_t at = 0; at < got; at += *written) {
      if (!guard.run([request, piece, written, at, got] {
            *written = 0;
            return WinHttpWriteData(request, piece->data() + at, got - at, written.get());
          })) {
        return fail_last(result);
      }
      if (*written == 0) return fail_with(result, ERROR_WINHTTP_CONNECTION_ERROR);
      guard.sent(*written);
    }
    left -= got;
  }
  // WinHTTP's own receive time-outs count from the last write, and the server may still be reading what the
  // socket buffers hold: they are stretched so that the deadline, which allows for that, decides alone.
  const auto wait_left = guard.reply_wait_left();
  if (wait_left.count() >= 0) {
    const DWORD own = static_cast<DWORD>(std::min<std::int64_t>(wait_left.count() + 10000, 0x7FFFFFFF));
    DWORD receive = std::max<DWORD>(own, query_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof(receive));
  }
  return true;
}

// Reads a 200 reply: its header block must be readable, its body is read whole, within the bound.
bool read_reply(HINTERNET request, exchange_guard_t& guard, http_result_t* result) {
  std::wstring text;
  // The raw header block is not used, but a reply whose headers cannot be read is a failure.
  if (guard.fired()) return fail_with(result, error_timeout);
  if (!query_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, &text)) return fail_last(result);
  std::size_t expected = 4096;  // pre-size for a reply without Content-Length
  if (query_header(request, WINHTTP_QUERY_CONTENT_LENGTH, &text)) {
    expected = static_cast<std::size_t>(std::max<std::int32_t>(0, parse_decimal(text)));
  }
  std::vector<unsigned char>& reply = result->body;
  // Pre-sized to the announced length, but never beyond the bound, so that a bogus Content-Length cannot
  // demand gigabytes before a byte has arrived.
  reply.reserve(std::min<std::size_t>(expected, http_reply_body_limit));
  std::size_t received = 0;
  for (;;) {
    auto count = std::make_shared<DWORD>(0);
    if (!guard.run([request, count] { return WinHttpQueryDataAvailable(request, count.get()); })) {
      return fail_last(result);
    }
    const std::uint32_t available = *count;
    if (available == 0) break;
    // received never passes the bound, so the subtraction cannot wrap.
    if (available > http_reply_body_limit - received) return fail_with(result, error_response_drain_overflow);
    // Read into a buffer of the call's own, then copied out: a read left behind never writes into ours.
    auto piece = std::make_shared<std::vector<unsigned char>>(available);
    auto got = std::make_shared<DWORD>(0);
    if (!guard.run([request, piece, got] {
          return WinHttpReadData(request, piece->data(), static_cast<DWORD>(piece->size()), got.get());
        })) {
      return fail_last(result);
    }
    const std::uint32_t delivered = std::min<std::uint32_t>(*got, available);
    reply.insert(reply.end(), piece->begin(), piece->begin() + delivered);
    received += delivered;
    guard.received(delivered);
  }
  return true;
}

// The request's part of the exchange, from opening it to reading the reply.
bool run_request(HINTERNET connection, const wchar_t* object_name, const http_request_t& plan,
                 http_result_t* result) {
  handle_t request(WinHttpOpenRequest(connection, plan.verb.c_str(), object_name, nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, plan.secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.get() == nullptr) return fail_last(result);
  // WinHTTP follows redirects on its own by default, turning a POST into a GET without its body after 301,
  // 302 and 303; the caller decides instead.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
    return fail_last(result);
  }
  for (const std::wstring& header : plan.headers) {
    const std::wstring line = header + L"\r\n";
    if (WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD) != TRUE) {
      return fail_last(result);
    }
  }
  if (plan.body_length > 0 && plan.body == nullptr) return fail_with(result, ERROR_INVALID_PARAMETER);

  // The request holds the session's time-outs from when it was opened; WinHTTP's defaults otherwise.
  const http_deadline_t deadline(query_timeout(request.get(), WINHTTP_OPTION_CONNECT_TIMEOUT, 60000),
                                 query_timeout(request.get(), WINHTTP_OPTION_SEND_TIMEOUT, 30000),
                                 query_timeout(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000),
                                 plan.body == nullptr ? 0 : plan.body_length,
                                 http_deadline_t::clock_t::now());
  bool done = false;
  {
    // The guard ends before the handle goes; a handle it closed at the deadline is not closed again.
    exchange_guard_t guard(request.get(), deadline);
    done = [&] {
      if (!send(request.get(), guard, plan, result)) return false;
      const HINTERNET handle = request.get();
      if (!guard.run([handle] { return WinHttpReceiveResponse(handle, nullptr); })) return fail_last(result);
      guard.reply_started();
      // The headers are in by now: the queries do not wait for the network.
      std::wstring status;
      if (guard.fired()) return fail_with(result, error_timeout);
      if (!query_header(handle, WINHTTP_QUERY_STATUS_CODE, &status)) return fail_last(result);
      result->status = parse_decimal(status);
      if (result->status == 200) return read_reply(handle, guard, result);
      if (result->status >= 300 && result->status < 400 &&
          !query_header(handle, WINHTTP_QUERY_LOCATION, &result->location)) {
        result->location.clear();
      }
      return true;
    }();
    if (guard.fired()) request.forget();
  }
  return done;
}

}  // namespace

bool http_exchange(const http_request_t& plan, http_result_t* result) {
  *result = http_result_t();
  handle_t session(WinHttpOpen(plan.user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.get() == nullptr) return fail_last(result);

  // The URL as text, split by WinHTTP into the host and the path with its query. The record size is the
  // x86-64 layout's own (104 bytes); scheme name, user, password and extra information are not asked for, so
  // the path comes back with its query string.
  const bool bracket = plan.host.find(L':') != std::wstring::npos && plan.host[0] != L'[';
  const std::wstring url = std::wstring(plan.secure ? L"https://" : L"http://") +
                           (bracket ? L"[" + plan.host + L"]" : plan.host) + L":" +
                           std::to_wstring(plan.port) + plan.path;
  std::vector<wchar_t> host_name(1024, L'\0');
  std::vector<wchar_t> url_path(1024, L'\0');
  URL_COMPONENTS components;
  ZeroMemory(&components, sizeof(components));
  components.dwStructSize = sizeof(components);
  components.lpszHostName = host_name.data();
  components.dwHostNameLength = static_cast<DWORD>(host_name.size());
  components.lpszUrlPath = url_path.data();
  components.dwUrlPathLength = static_cast<DWORD>(url_path.size());
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return fail_last(result);

  handle_t connection(WinHttpConnect(session.get(), host_name.data(), components.nPort, 0));
  if (connection.get() == nullptr) return fail_last(result);
  if (plan.timeouts) {
    // The result is not examined: a session without these limits still works, with the defaults.
    WinHttpSetTimeouts(session.get(), plan.timeouts->resolve, plan.timeouts->connect, plan.timeouts->send,
                       plan.timeouts->receive);
  }
  return run_request(connection.get(), url_path.data(), plan, result);
}

}  // namespace platform
