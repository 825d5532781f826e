// The receiver's HTTP/1.1 server: it accepts connections, reads request heads within bounds, hands each
// request to one handler and writes its answer. Every connection has its own thread and its own I/O loop,
// so a handler may block (disk, index) without holding up the others; what a client can make the server
// hold is bounded:
//   - connections: at most max_connections in all and max_per_address from one address; one more is
//     answered 503 at once (plain HTTP) or closed (HTTPS) without a thread;
//   - a request head: at most head_bytes and head_fields header lines (431 beyond), received within
//     head_seconds of the connection being ready for it (408 and close otherwise);
//   - a body: read only as far as the handler reads it, at min_body_rate bytes per second averaged over
//     rate_window_seconds at least; a body left unread ends the connection after the answer;
//   - an answer: each piece written within write_seconds;
//   - a closing connection: what the client still sends is read and dropped for at most linger_time, over
//     TLS as over plain TCP, so an answer sent before the body was read (413) reaches a client that sends
//     its whole body first, instead of a reset.
// Failed TLS handshakes (a PC that rejects the certificate, a scanner) are counted and logged, one line at
// most every handshake_log_seconds with the count since the line before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/log_receiver/http_exchange.h"

namespace receiver {

struct http_limits_t {
  std::size_t head_bytes = 32 * 1024;
  std::size_t head_fields = 100;
  unsigned head_seconds = 20;
  std::uint64_t min_body_rate = 1024;
  unsigned rate_window_seconds = 60;
  unsigned write_seconds = 60;
  unsigned max_connections = 512;
  unsigned max_per_address = 64;
  unsigned max_requests_per_connection = 100;
  unsigned handshake_log_seconds = 10;
};

class http_server_t {
 public:
  http_server_t(const http_limits_t& limits, http_handler_t handler, http_logger_t logger);
  ~http_server_t();
  http_server_t(const http_server_t&) = delete;
  http_server_t& operator=(const http_server_t&) = delete;

  // Serve HTTPS with this certificate chain and key (PEM): TLS 1.2 with ECDHE key exchange and AEAD
  // ciphers only, and TLS 1.3.
  // Called again while serving (SIGHUP), it puts a renewed certificate in force for the connections that
  // come after; on failure the one in force stays.
  bool use_tls(const std::string& cert_file, const std::string& key_file, std::string& error);

  // Who the client of a request is, from the request as read (peer in remote); the default is the peer.
  // Set before run().
  void set_client_address(std::function<std::string(const http_request_t&)> client_address);

  // Binds address:port (0: a free port) exclusively and listens; returns the port, or 0 with the reason.
  int bind(const std::string& address, int port, std::string& error);

  // Accepts until stop(), then ends the open connections and waits for their threads.
  void run();
  // Safe from any thread, also before run().
  void stop();

  struct impl_t;  // the connections use it too

 private:
  std::unique_ptr<impl_t> impl_;
};

}  // namespace receiver
