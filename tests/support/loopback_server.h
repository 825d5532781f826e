// A scripted HTTP peer on 127.0.0.1 for the client tests: it accepts connections one after another on a
// thread of its own and lets the test decide, per connection, what the client gets back: a reply of any bytes
// (well-formed or not), a reset, a reply cut short, or silence. It records every request it read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// One request as the server read it off the wire.
struct received_request_t {
  std::string head;          // request line and header lines, up to and including the empty line
  std::string request_line;  // "POST /path?query HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exactly Content-Length bytes

  // The value of the first header of that name (any case); empty when missing.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

using socket_handle_t = std::intptr_t;

// The server side of one accepted connection.
class peer_connection_t {
 public:
  peer_connection_t(socket_handle_t socket, const std::atomic<bool>* stopping)
      : socket_(socket), stopping_(stopping) {}
  ~peer_connection_t();
  peer_connection_t(const peer_connection_t&) = delete;
  peer_connection_t& operator=(const peer_connection_t&) = delete;

  // Reads one request: the head up to the empty line, then Content-Length bytes of body. False when the
  // client closed or sent nothing within ten seconds.
  bool read_request(received_request_t* request);

  // Reads whatever the client sends first (at most max bytes, waiting up to ten seconds).
  std::string read_some(std::size_t max);

  void send(const std::string& bytes);

  // Sends all of bytes; false as soon as the client is gone (closed or reset), without a signal.
  bool send_all(const std::string& bytes);

  // Aborts the connection with a TCP reset (linger time 0), so the client sees "connection reset".
  void reset();

  // Waits, without answering, until the client closes or the server stops.
  void wait_for_close();

  // True once the server is being stopped: a handler that keeps sending should give up.
  bool stopping() const { return *stopping_; }

 private:
  bool wait_readable(std::chrono::milliseconds limit);

  socket_handle_t socket_;
  const std::atomic<bool>* stopping_;
  std::string pending_;
};

class loopback_server_t {
 public:
  using handler_t = std::function<void(peer_connection_t&, loopback_server_t&)>;

  // Listens on 127.0.0.1 at a port the system chooses and serves each connection with handler.
  explicit loopback_server_t(handler_t handler);
  ~loopback_server_t();
  loopback_server_t(const loopback_server_t&) = delete;
  loopback_server_t& operator=(const loopback_server_t&) = delete;

  std::uint16_t port() const { return port_; }

  // "http://127.0.0.1:<port>" + path_and_query, as a wide URL for the client.
  std::wstring url(const std::string& path_and_query) const;

  // Requests read so far, in order. record() is how handlers add one.
  std::vector<received_request_t> requests() const;
  void record(const received_request_t& request);

 private:
  void serve();

  handler_t handler_;
  socket_handle_t listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<received_request_t> requests_;
  std::thread thread_;
};

// Handlers for the usual cases.
// Reads the request, records it and sends reply, then closes.
loopback_server_t::handler_t reply_with(std::string reply);
// A sequence: connection n gets replies[n] (the last one repeats).
loopback_server_t::handler_t reply_in_turn(std::vector<std::string> replies);

// Reads a request's head, then cuts file to nothing under the sender (as a failing disk read would leave the
// body's source) and reads on until the peer closes: *announced gets the head's Content-Length, *arrived the
// body bytes that came. Answers nothing.
loopback_server_t::handler_t cut_file_after_head(std::filesystem::path file, std::size_t* announced,
                                                 std::size_t* arrived);

// A complete HTTP/1.1 reply with Content-Length and "Connection: close"; extra_headers are whole lines.
std::string http_reply(const std::string& status_line, const std::string& body,
                       const std::string& extra_headers = std::string());

// A port on 127.0.0.1 where nothing listens (bound once, then released), so connecting is refused.
std::uint16_t refused_port();

}  // namespace test_support
