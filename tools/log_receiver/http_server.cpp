/*
 * Runs an HTTP/1.1 server, over plain TCP or TLS, in which the thread inside run() accepts sockets
 * and counts each one against the connection limits under the shared mutex. Each admitted socket
 * goes to a detached thread with its own single-threaded io_context. That thread drives a
 * connection_t, which reads a head, calls the handler (which pulls the body through read()),
 * writes the answer, and then repeats or lingers and closes. Every blocking step is an
 * asynchronous operation with a deadline on the tcp_stream, run to completion by wait_for on the
 * connection's own loop. The counters active and per_address and the set live are touched only
 * under mutex; serve() releases a connection's share of them and notifies idle, which run() waits
 * on once accepting has ended.
 */
#include "tools/log_receiver/http_server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace receiver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;
using beast::error_code;

// TLS 1.2 suites with forward secrecy and an AEAD cipher; TLS 1.3 has only such suites.
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// How long a closing connection keeps reading (and throwing away) what the client still sends, so that
// the answer is not lost to a reset.
constexpr auto linger_time = std::chrono::seconds(2);

// Written raw to a refused plain-HTTP socket before any thread exists; Content-Length 38 counts
// the body after the blank line, newline included, so a change to the text needs a change to the
// length.
constexpr const char* busy_answer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 38\r\n"
    "Connection: close\r\n\r\ntoo many connections, try again later\n";

// One connection's I/O loop, which stop() can interrupt from another thread.
struct control_t {
  net::io_context ioc{1};
  // Set by run() before it stops ioc; wait_for checks it after each run_one, so a stopped loop
  // closes the socket instead of waiting on.
  std::atomic<bool> stopping{false};
};

// What a connection's thread is given: the socket goes before the loop it belongs to (members are destroyed
// in reverse order).
struct job_t {
  // Shared with the server's live set, which is how run() reaches this loop at shutdown.
  std::shared_ptr<control_t> control;
  tcp::socket socket;
  // The peer address as text, and the key into per_address that serve() decrements at the end.
  std::string remote;
};

}  // namespace

struct http_server_t::impl_t {
  http_limits_t limits;
  http_handler_t handler;
  http_logger_t logger;
  // Only the acceptor's operations run here, on the thread inside run(); the connections have
  // their own loops.
  net::io_context accept_ioc{1};
  tcp::acceptor acceptor{accept_ioc};
  std::shared_ptr<net::ssl::context> tls;  // under mutex: SIGHUP may replace it
  // Read without the lock, so a connection takes the mutex only when a context may exist; nothing
  // here sets it back to false.
  std::atomic<bool> tls_enabled{false};
  std::function<std::string(const http_request_t&)> client_address;
  // -1 means no line yet, so the first failure is always logged.
  std::int64_t handshake_logged = -1;  // steady seconds of the last handshake line
  // handshake_failures counts since start, handshake_unlogged since the last logged line; both are
  // changed only under mutex.
  std::uint64_t handshake_failures = 0, handshake_unlogged = 0;

  std::mutex mutex;
  std::condition_variable idle;
  // Connections that hold a thread. It is incremented in the accept callback before the thread
  // starts, and decremented by serve() or when the thread cannot be created.
  unsigned active = 0;
  // An entry is erased when its count returns to 0, so the map holds only addresses that have
  // connections open.
  std::map<std::string, unsigned> per_address;
  std::set<std::shared_ptr<control_t>> live;
  std::atomic<bool> stopping{false};
  std::int64_t refused_second = -1;  // refused connections are logged once a second at most
  unsigned refused_count = 0;

  void accept_next();
  void handshake_failed(const std::string& remote, const std::string& why);
  void refuse_connection(tcp::socket& socket, const std::string& remote, const char* why);
  void serve(job_t& job);
  // Refusals use the same logger as served requests. The request carries only the remote address
  // and the response only the status; handshake failures pass status 0.
  void log_refusal(const std::string& remote, int status, const std::string& note) {
    http_request_t request;
    request.remote = remote;
    http_response_t response;
    response.status = status;
    logger(request, response, note);
  }
};

namespace {

// One connection, over a plain or a TLS stream. Its operations are asynchronous under a deadline, run on
// the connection's own loop by this thread until they complete, so the code reads top to bottom.
template <class Stream>
class connection_t final : public http_body_t {
 public:
  // The buffer's maximum size is a full head plus 64 KiB, which bounds what one connection holds
  // in memory.
  connection_t(http_server_t::impl_t& server, control_t& control, Stream& stream, std::string remote)
      : server_(server),
        limits_(server.limits),
        control_(control),
        stream_(stream),
        remote_(std::move(remote)),
        buffer_(limits_.head_bytes + 65536) {}

  void run(bool tls);

  long read(char* data, std::size_t size) override;
  // True once the parser has taken the whole body, which a handler can check after read() returns
  // 0.
  bool complete() const override { return parser_ && parser_->is_done(); }
  std::string failure() const override { return failure_; }

 private:
  // The tcp_stream under the TLS layer, or the stream itself for plain HTTP; its expiry is the
  // deadline of every operation, and closing it aborts them.
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // Starts an operation with a completion handler and runs the loop until it completes; a stopping
  // server closes the connection, which ends the operation with an error.
  template <class Start>
  error_code wait_for(Start&& start) {
    bool done = false;
    error_code result;
    start([&](error_code ec, std::size_t = 0) {
      result = ec;
      done = true;
    });
    // The previous operation left the loop out of work, or run() stopped it; restart lets run_one
    // work again.
    control_.ioc.restart();
    while (!done && !control_.stopping) control_.ioc.run_one();
    // Stopping: closing the socket cancels the operation. The loop must still run until the
    // handler has run, because it writes to locals of this frame.
    if (!done) {
      lowest().close();
      control_.ioc.restart();
      while (!done) control_.ioc.run_one();
      result = net::error::operation_aborted;
    }
    return result;
  }

  bool read_head(http_request_t& request, bool& keep_alive);
  bool write_response(http_response_t& response, unsigned version, bool keep_alive);
  bool write_raw(const std::string& bytes);
  void answer_and_close(int status, const std::string& text);
  void linger_and_close(bool tls);

  http_server_t::impl_t& server_;
  const http_limits_t& limits_;
  control_t& control_;
  Stream& stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool expect_continue_ = false;
  std::string failure_;
  steady::time_point window_end_;
  std::uint64_t window_bytes_ = 0;
  unsigned version_ = 11;
};

template <class Stream>
void connection_t<Stream>::run(bool tls) {
  // TLS only: the handshake gets the same deadline as a request head.
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    lowest().expires_after(std::chrono::seconds(limits_.head_seconds));
    const error_code ec =
        wait_for([&](auto handler) { stream_.async_handshake(net::ssl::stream_base::server, handler); });
    if (ec) {
      // Failures caused by a stopping server are neither counted nor logged.
      if (!control_.stopping) {
        server_.handshake_failed(remote_,
                                 ec == beast::error::timeout
                                     ? "no handshake within " + std::to_string(limits_.head_seconds) + " s"
                                     : ec.message());
      }
      lowest().close();
      return;
    }
  }
  for (unsigned served = 0; served < limits_.max_requests_per_connection && !control_.stopping; ++served) {
    http_request_t request;
    bool keep_alive = false;
    if (!read_head(request, keep_alive)) break;
    http_response_t response;
    // The handler reads the body through this object's read().
    server_.handler(request, *this, response);
    // A body the handler left unread is never taken for the next request: the connection ends.
    const bool keep = keep_alive && !response.close && parser_->is_done() && failure_.empty() &&
                      served + 1 < limits_.max_requests_per_connection && !control_.stopping;
    // The answer is written even when the connection is about to end; keep only sets its
    // Connection header. With max_requests_per_connection 100, the request at served 99 gives 99 +
    // 1 < 100 as false and is answered with close.
    const bool written = write_response(response, version_, keep);
    server_.logger(request, response, std::string());
    // A failed write breaks to the final linger_and_close, which returns at once if the deadline
    // has already closed the socket.
    if (!written) break;
    if (!keep) {
      linger_and_close(tls);
      return;
    }
  }
  linger_and_close(tls);
}

template <class Stream>
bool connection_t<Stream>::read_head(http_request_t& request, bool& keep_alive) {
  // A fresh parser for each request; buffer_ keeps bytes read past the previous message, which may
  // already hold this head.
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.head_bytes));
  // The body's length is not limited here; the handler decides how much to read, and read()
  // enforces the rate.
  parser_->body_limit((std::numeric_limits<std::uint64_t>::max)());
  failure_.clear();
  expect_continue_ = false;
  // head_seconds counts from here, so it includes the idle time between keep-alive requests.
  lowest().expires_after(std::chrono::seconds(limits_.head_seconds));
  const error_code ec =
      wait_for([&](auto handler) { http::async_read_header(stream_, buffer_, *parser_, handler); });
  if (ec) {
    if (ec == http::error::header_limit) {
      answer_and_close(431, "request head too large");
    } else if (ec == beast::error::timeout) {
      // The deadline has closed the connection already. One that sent nothing more was only idle; one
      // that began a head was too slow, and the log says so.
      if (parser_->got_some() || buffer_.size() > 0)
        server_.log_refusal(remote_, 408, "request head not received in time");
      lowest().close();
    } else if (ec == http::error::end_of_stream || ec == net::error::eof ||
               ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      lowest().close();
    } else {
      answer_and_close(400, "malformed request");
    }
    return false;
  }
  const auto& head = parser_->get();
  // The parser limits only bytes, so fields are counted here; with head_fields 100, a head of 100
  // lines passes and one of 101 is refused.
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > limits_.head_fields) {
    answer_and_close(431, "too many header lines");
    return false;
  }
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  // Only targets starting with '/' are served, so an absolute URI or '*' is refused.
  if (request.target.empty() || request.target[0] != '/') {
    answer_and_close(400, "malformed request");
    return false;
  }
  const std::size_t question = request.target.find('?');
  // Everything before the first '?' is the path; without a '?', substr takes npos as the end and
  // the whole target is decoded.
  request.path = url_decode(request.target.substr(0, question), false);
  if (question != std::string::npos) request.params = parse_query(request.target.substr(question + 1));
  for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
  request.peer = remote_;
  // peer always keeps the socket's address, while remote may be replaced by client_address.
  request.remote = remote_;
  if (server_.client_address) request.remote = server_.client_address(request);
  if (parser_->content_length()) request.content_length = *parser_->content_length();
  request.chunked = parser_->chunked();
  // 100 Continue is sent only when the handler first reads the body, so a request refused unread
  // never gets it.
  expect_continue_ = beast::iequals(head[http::field::expect], "100-continue");
  request.expect_continue = expect_continue_;
  // Kept for the answer's status line, so an HTTP/1.0 request gets an HTTP/1.0 answer.
  version_ = head.version();
  keep_alive = head.keep_alive();
  // The body's rate is measured from its first read on.
  window_end_ = steady::time_point();
  window_bytes_ = 0;
  return true;
}

template <class Stream>
long connection_t<Stream>::read(char* data, std::size_t size) {
  // 0 means the body is over; this also holds for a request without a body, whose parser is done
  // right after the head.
  if (!parser_ || parser_->is_done()) return 0;
  // Once a failure is recorded, every later call returns -1 again.
  if (!failure_.empty() || size == 0) return failure_.empty() ? 0 : -1;
  if (expect_continue_) {
    expect_continue_ = false;
    if (!write_raw("HTTP/1.1 100 Continue\r\n\r\n")) {
      failure_ = "the client went away";
      return -1;
    }
  }
  // The bytes each window must bring: with the defaults, 1024 * 60 = 61440 bytes per 60 s window.
  const std::uint64_t quota = limits_.min_body_rate * limits_.rate_window_seconds;
  const auto window = std::chrono::seconds(limits_.rate_window_seconds);
  // A default time_point marks the first read of this body, since read_head resets it.
  if (window_end_ == steady::time_point()) {
    window_end_ = steady::now() + window;
    // The parser reads as much as the buffer has room for, and at least 512 bytes: a body is read 64 KiB at
    // a time, not in the few hundred bytes a small head left room for.
    buffer_.reserve(65536);
  }
  for (;;) {
    // A window that met its quota gives the next one its full length; else the read ends with it.
    lowest().expires_at(window_bytes_ >= quota ? window_end_ + window : window_end_);
    // buffer_body reads straight into the handler's memory and lowers size by what it copies, so
    // got is the size asked for minus what remains.
    parser_->get().body().data = data;
    parser_->get().body().size = size;
    error_code ec =
        wait_for([&](auto handler) { http::async_read_some(stream_, buffer_, *parser_, handler); });
    // need_buffer means the given memory is full, which is a normal end of a read.
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t got = size - parser_->get().body().size;
    const auto now = steady::now();
    // Each window that has ended is judged on its own bytes. With a 61440 quota, a read returning
    // at 70 s with 50000 bytes in the first window fails. A read returning at 130 s closes two
    // windows, and the second one, at 0 bytes, fails.
    while (now >= window_end_ && failure_.empty()) {
      if (window_bytes_ < quota) {
        failure_ = "body slower than " + std::to_string(limits_.min_body_rate) + " bytes/s over " +
                   std::to_string(limits_.rate_window_seconds) + " s";
      }
      window_end_ += window;
      window_bytes_ = 0;
    }
    // This read's bytes count toward the window now running.
    window_bytes_ += got;
    // A window failure found above takes precedence over the error's own reason.
    if (ec && failure_.empty()) {
      if (ec == beast::error::timeout) {
        failure_ = "body slower than " + std::to_string(limits_.min_body_rate) + " bytes/s";
      } else if (ec == http::error::partial_message || ec == net::error::eof ||
                 ec == net::error::connection_reset || ec == http::error::end_of_stream) {
        failure_ = "the connection ended before the body";
      } else if (ec == net::error::operation_aborted) {
        failure_ = "the server is stopping";
      } else {
        failure_ = "malformed body: " + ec.message();
      }
    }
    if (!failure_.empty()) return -1;
    // A read that took only chunk framing loops on, so the handler never sees 0 before the body's
    // end.
    if (got > 0) return static_cast<long>(got);
    if (parser_->is_done()) return 0;
  }
}

template <class Stream>
bool connection_t<Stream>::write_raw(const std::string& bytes) {
  lowest().expires_after(std::chrono::seconds(limits_.write_seconds));
  return !wait_for([&](auto handler) { net::async_write(stream_, net::buffer(bytes), handler); });
}

template <class Stream>
bool connection_t<Stream>::write_response(http_response_t& response, unsigned version, bool keep_alive) {
  const auto status = static_cast<http::status>(response.status);
  // Without a producer the body is a string, written with its head in one operation under one
  // deadline.
  if (!response.producer) {
    http::response<http::string_body> out{status, version};
    for (const auto& h : response.headers) out.insert(h.first, h.second);
    out.body() = std::move(response.body);
    out.keep_alive(keep_alive);
    out.prepare_payload();
    lowest().expires_after(std::chrono::seconds(limits_.write_seconds));
    return !wait_for([&](auto handler) { http::async_write(stream_, out, handler); });
  }
  http::response<http::buffer_body> out{status, version};
  for (const auto& h : response.headers) out.insert(h.first, h.second);
  // A producer that announces its length gets Content-Length; otherwise the answer is chunked.
  if (response.producer_length) {
    out.content_length(*response.producer_length);
  } else {
    out.chunked(true);
  }
  out.keep_alive(keep_alive);
  // A null data pointer with more set makes the serializer stop after the head.
  out.body().data = nullptr;
  out.body().more = true;
  http::response_serializer<http::buffer_body> serializer{out};
  lowest().expires_after(std::chrono::seconds(limits_.write_seconds));
  if (wait_for([&](auto handler) { http::async_write_header(stream_, serializer, handler); })) return false;
  std::uint64_t sent = 0;
  // Each piece gets its own write_seconds deadline, so a long answer is bounded per piece rather
  // than in total.
  const http_sink_t sink = [&](const char* data, std::size_t size) {
    if (size == 0) return true;
    out.body().data = const_cast<char*>(data);
    out.body().size = size;
    out.body().more = true;
    lowest().expires_after(std::chrono::seconds(limits_.write_seconds));
    error_code ec = wait_for([&](auto handler) { http::async_write(stream_, serializer, handler); });
    if (ec == http::error::need_buffer) ec = {};
    sent += size;
    return !ec;
  };
  if (!response.producer(sink)) return false;
  // A producer whose byte count differs from its announced length fails the write, and the
  // connection is then closed rather than kept.
  if (response.producer_length && sent != *response.producer_length) return false;
  // A null data pointer with more cleared ends the body; for a chunked answer this writes the last
  // chunk.
  out.body().data = nullptr;
  out.body().size = 0;
  out.body().more = false;
  lowest().expires_after(std::chrono::seconds(limits_.write_seconds));
  error_code ec = wait_for([&](auto handler) { http::async_write(stream_, serializer, handler); });
  return !ec || ec == http::error::need_buffer;
}

// Answers a request the server refuses itself; the connection then closes.
template <class Stream>
void connection_t<Stream>::answer_and_close(int status, const std::string& text) {
  http_response_t response;
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
  // Always HTTP/1.1 with close; the refusal is logged whether or not the write succeeded.
  write_response(response, 11, false);
  server_.log_refusal(remote_, status, text);
}

template <class Stream>
void connection_t<Stream>::linger_and_close(bool tls) {
  // The deadline or a stop may have closed the socket already.
  if (!lowest().socket().is_open()) return;
  // One deadline covers the whole linger: both the drain and the TLS shutdown.
  lowest().expires_after(linger_time);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    (void)tls;
    // A request left unread (a body refused before it was read, a head refused before its end) is read
    // and dropped first, as below: a close_notify sent while the client still sends would end in a reset
    // that can overtake the answer. A client whose request was read whole is not kept waiting for it.
    char sink[16384];
    // The parser began a message it did not finish, such as a head refused with 431 or a body the
    // handler left unread.
    const bool unread = parser_ && parser_->got_some() && !parser_->is_done();
    while (unread) {
      const error_code ec =
          wait_for([&](auto handler) { stream_.async_read_some(net::buffer(sink), handler); });
      if (ec) break;
    }
    if (lowest().socket().is_open()) wait_for([&](auto handler) { stream_.async_shutdown(handler); });
  } else {
    error_code ignored;
    // Ends the sending side first, so the client sees the answer complete while the read below
    // drains what it still sends.
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    // What the client still sends is read into one small buffer and dropped, until it closes or the
    // time is up.
    char sink[4096];
    for (;;) {
      const error_code ec =
          wait_for([&](auto handler) { lowest().async_read_some(net::buffer(sink), handler); });
      if (ec) break;
    }
  }
  lowest().close();
}

}  // namespace

void http_server_t::impl_t::accept_next() {
  // A new loop for each accept, so the socket is bound to its connection's own io_context from the
  // start.
  auto control = std::make_shared<control_t>();
  acceptor.async_accept(control->ioc, [this, control](error_code ec, tcp::socket socket) {
    // After stop(), no new accept is started, so accept_ioc runs out of work.
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      if (ec != net::error::operation_aborted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      accept_next();
      return;
    }
    error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    // An IPv4 client on a dual-stack socket arrives as an IPv4-mapped IPv6 address; writing it as
    // IPv4 makes both forms share one per_address count.
    std::string remote = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                             ? peer.address().to_v6().to_v4().to_string()
                             : peer.address().to_string();
    const char* why = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (active >= limits.max_connections) {
        why = "too many connections";
      } else if (per_address[remote] >= limits.max_per_address) {
        why = "too many connections from this address";
      } else {
        ++active;
        ++per_address[remote];
        live.insert(control);
      }
      if (why != nullptr && per_address[remote] == 0) per_address.erase(remote);
    }
    if (why != nullptr) {
      refuse_connection(socket, remote, why);
      accept_next();
      return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    try {
      // The thread owns the job, and serve() undoes these counts when the connection ends.
      auto job = std::make_unique<job_t>(job_t{control, std::move(socket), remote});
      std::thread([this, job = std::move(job)] { serve(*job); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex);
      --active;
      if (--per_address[remote] == 0) per_address.erase(remote);
      live.erase(control);
    }
    accept_next();
  });
}

void http_server_t::impl_t::handshake_failed(const std::string& remote, const std::string& why) {
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(steady::now().time_since_epoch()).count();
  std::string note;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++handshake_failures;
    ++handshake_unlogged;
    // With handshake_log_seconds 10 and a line at second 100, failures from 101 to 109 are only
    // counted; the one at 110 is logged with the count since 100, itself included.
    if (handshake_logged >= 0 &&
        second - handshake_logged < static_cast<std::int64_t>(limits.handshake_log_seconds))
      return;
    handshake_logged = second;
    note = "TLS handshake failed: " + why + " (" + std::to_string(handshake_unlogged) +
           " since the last such line, " + std::to_string(handshake_failures) + " in all)";
    handshake_unlogged = 0;
  }
  log_refusal(remote, 0, note);
}

void http_server_t::impl_t::refuse_connection(tcp::socket& socket, const std::string& remote,
                                              const char* why) {
  error_code ignored;
  // Over TLS nothing is written, because the client expects a handshake, not HTTP text.
  if (!tls_enabled) {
    // One non-blocking write of a short answer; a client that cannot take it gets the close alone.
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(busy_answer, std::char_traits<char>::length(busy_answer)), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }
  socket.close(ignored);
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(steady::now().time_since_epoch()).count();
  std::string note;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++refused_count;
    // At most one line per steady second; refused_count carries the silent refusals into the next
    // line.
    if (second == refused_second) return;
    refused_second = second;
    note = std::string(why) + " (" + std::to_string(refused_count) + " refused since the last such line)";
    refused_count = 0;
  }
  log_refusal(remote, 503, note);
}

void http_server_t::impl_t::serve(job_t& job) {
  std::shared_ptr<net::ssl::context> context;
  // The context is copied under the lock. A later use_tls replacing it leaves this connection on
  // the old one, which the shared_ptr keeps alive.
  if (tls_enabled) {
    std::lock_guard<std::mutex> lock(mutex);
    context = tls;
  }
  if (context) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(job.socket)), *context);
    connection_t<beast::ssl_stream<beast::tcp_stream>> connection(*this, *job.control, stream, job.remote);
    connection.run(true);
  } else {
    beast::tcp_stream stream(std::move(job.socket));
    connection_t<beast::tcp_stream> connection(*this, *job.control, stream, job.remote);
    connection.run(false);
  }
  // Runs on the connection thread after the stream is gone; the last connection's notify wakes
  // run().
  std::lock_guard<std::mutex> lock(mutex);
  --active;
  if (--per_address[job.remote] == 0) per_address.erase(job.remote);
  live.erase(job.control);
  idle.notify_all();
}

http_server_t::http_server_t(const http_limits_t& limits, http_handler_t handler, http_logger_t logger)
    : impl_(std::make_unique<impl_t>()) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  impl_->logger = std::move(logger);
}

http_server_t::~http_server_t() = default;

bool http_server_t::use_tls(const std::string& cert_file, const std::string& key_file, std::string& error) {
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native,
                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // The list governs TLS 1.2 only; the TLS 1.3 suites are not set here.
  if (SSL_CTX_set_cipher_list(native, tls12_ciphers) != 1) {
    error = "the TLS library refuses the cipher list";
    return false;
  }
  error_code ec;
  context->use_certificate_chain_file(cert_file, ec);
  if (!ec) context->use_private_key_file(key_file, net::ssl::context::pem, ec);
  // Confirms that the key matches the certificate.
  if (ec || SSL_CTX_check_private_key(native) != 1) {
    error = "cannot use the certificate " + cert_file + " with the key " + key_file;
    return false;
  }
  // Only a complete context is published; any failure returns before the lock, and the previous
  // one stays.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->tls = std::move(context);
  impl_->tls_enabled = true;
  return true;
}

void http_server_t::set_client_address(std::function<std::string(const http_request_t&)> client_address) {
  impl_->client_address = std::move(client_address);
}

int http_server_t::bind(const std::string& address, int port, std::string& error) {
  error_code ec;
  tcp::resolver resolver(impl_->accept_ioc);
  // numeric_service keeps the port from being looked up as a service name; only the first endpoint
  // found is used.
  const auto found = resolver.resolve(address, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    error = ec ? ec.message() : "no such address";
    return 0;
  }
  const tcp::endpoint endpoint = found.begin()->endpoint();
  // SO_REUSEADDR only (a restart may bind while old connections linger), never SO_REUSEPORT: a second
  // receiver on the port must fail instead of taking half the connections.
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(1024, ec);
  if (ec) {
    error = ec.message();
    error_code ignored;
    impl_->acceptor.close(ignored);
    return 0;
  }
  // With port 0 the system picks the port, and local_endpoint reports it.
  return impl_->acceptor.local_endpoint().port();
}

void http_server_t::run() {
  // A stop() before run() skips accepting but still goes through the shutdown below.
  if (!impl_->stopping) {
    impl_->accept_next();
    impl_->accept_ioc.run();
  }
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Each flag is set before its loop stops, so wait_for sees it when run_one returns and closes
  // the socket.
  for (const auto& control : impl_->live) {
    control->stopping = true;
    control->ioc.stop();
  }
  // The connection threads are detached; this wait is what keeps impl_ alive for as long as they
  // use it.
  impl_->idle.wait(lock, [this] { return impl_->active == 0; });
}

void http_server_t::stop() {
  // Set first, so an accept that completes meanwhile does nothing.
  impl_->stopping = true;
  // Posted, so the close runs on the thread that runs accept_ioc rather than alongside the accept
  // callback.
  net::post(impl_->accept_ioc, [this] {
    error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->accept_ioc.stop();
}

}  // namespace receiver
