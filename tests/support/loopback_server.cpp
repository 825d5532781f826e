// Sockets for the scripted loopback peer: Winsock on Windows, BSD sockets elsewhere.
#include "tests/support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using native_socket_t = SOCKET;
// Marks a failed socket call and, in a connection, a socket already closed by reset, so the
// destructor does not close it again.
const native_socket_t no_socket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using native_socket_t = int;
const native_socket_t no_socket = -1;
#endif

namespace test_support {
namespace {

native_socket_t native(socket_handle_t socket) {
  return static_cast<native_socket_t>(socket);
}

void close_socket(native_socket_t socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  ::close(socket);
#endif
}

void start_sockets() {
#ifdef _WIN32
  // A function-local static, so WSAStartup runs once per process however many servers start; if it
  // failed, every later call throws again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
#endif
}

// A socket listening on 127.0.0.1 at a port of the system's choice.
native_socket_t listen_on_loopback(std::uint16_t* port) {
  start_sockets();
  native_socket_t socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == no_socket) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back the one it chose.
  address.sin_port = 0;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(socket, 8) != 0) {
    close_socket(socket);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof(address);
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return socket;
}

// False both on timeout and on a select error. The first argument matters only to POSIX select,
// where it must exceed the highest descriptor in the set.
bool readable(native_socket_t socket, std::chrono::milliseconds limit) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{};
  wait.tv_sec = static_cast<long>(limit.count() / 1000);
  wait.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
  return select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &wait) > 0;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Names match without regard to case and the first match wins. A missing header and an empty value
// both give an empty string; has_header tells them apart.
std::string received_request_t::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::string();
}

bool received_request_t::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == lower(name); });
}

peer_connection_t::~peer_connection_t() {
  if (socket_ != static_cast<socket_handle_t>(no_socket)) close_socket(native(socket_));
}

// Polls in 50 ms slices rather than one long select, so a stopping server is noticed within about
// 50 ms even during a 10 second wait.
bool peer_connection_t::wait_readable(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!*stopping_ && std::chrono::steady_clock::now() < end) {
    if (readable(native(socket_), std::chrono::milliseconds(50))) return true;
  }
  return false;
}

std::string peer_connection_t::read_some(std::size_t max) {
  // Bytes left over from the previous request on this connection are served first, without waiting
  // on the socket.
  if (!pending_.empty()) return std::exchange(pending_, std::string());
  if (!wait_readable(std::chrono::seconds(10))) return std::string();
  std::string data(max, '\0');
  const int got = recv(native(socket_), &data[0], static_cast<int>(max), 0);
  // recv gives 0 when the peer closed and a negative value on error; both become an empty string,
  // which every caller takes as the end of input.
  data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return data;
}

// Reads until the blank line that ends the head, then reads the body by Content-Length and keeps
// any later bytes in pending_ for the next call. For "GET / HTTP/1.1\r\nHost: a\r\n\r\nX",
// head_end is 23, the one header is Host with value "a", the body is empty and "X" is kept.
bool peer_connection_t::read_request(received_request_t* request) {
  std::string data = std::exchange(pending_, std::string());
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = read_some(65536);
    if (more.empty()) return false;
    data += more;
  }
  request->head = data.substr(0, head_end + 4);
  std::size_t line_end = data.find("\r\n");
  request->request_line = data.substr(0, line_end);
  request->headers.clear();
  // The bound head_end + 2 takes in the last header line, whose CRLF is the first half of the
  // blank line.
  for (std::size_t start = line_end + 2; start < head_end + 2;) {
    const std::size_t end = data.find("\r\n", start);
    const std::string line = data.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // A line without a colon becomes a header named by the whole line, with an empty value.
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    request->headers.emplace_back(line.substr(0, colon), value);
    start = end + 2;
  }
  const std::string length_text = request->header("Content-Length");
  // std::stoul throws on a value that does not start with digits.
  const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
  std::string rest = data.substr(head_end + 4);
  while (rest.size() < length) {
    const std::string more = read_some(65536);
    if (more.empty()) return false;
    rest += more;
  }
  request->body = rest.substr(0, length);
  pending_ = rest.substr(length);
  return true;
}

void peer_connection_t::send(const std::string& bytes) {
  send_all(bytes);
}

// Loops because send may take only part of the bytes; false on the first error or closed socket.
// send above drops this result.
bool peer_connection_t::send_all(const std::string& bytes) {
#ifdef _WIN32
  const int flags = 0;
#else
  const int flags = MSG_NOSIGNAL;  // a client that hung up must not end the test process with SIGPIPE
#endif
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = ::send(native(socket_), bytes.data() + sent, static_cast<int>(bytes.size() - sent), flags);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A zero linger time makes the close send a reset instead of an orderly shutdown, so the client
// sees its connection torn down.
void peer_connection_t::reset() {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  setsockopt(native(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof(option));
  close_socket(native(socket_));
  socket_ = static_cast<socket_handle_t>(no_socket);
}

// Throws away whatever arrives until the peer closes, a receive fails, or the server stops.
void peer_connection_t::wait_for_close() {
  char scratch[4096];
  while (!*stopping_) {
    if (!readable(native(socket_), std::chrono::milliseconds(50))) continue;
    if (recv(native(socket_), scratch, sizeof(scratch), 0) <= 0) return;
  }
}

// The listener is bound before the thread starts, so port_ and url() are usable as soon as the
// constructor returns.
loopback_server_t::loopback_server_t(handler_t handler) : handler_(std::move(handler)) {
  listener_ = static_cast<socket_handle_t>(listen_on_loopback(&port_));
  thread_ = std::thread([this] { serve(); });
}

// The flag is set before the join because serve and the waits inside a handler check it every 50
// ms. The listener is closed only after the thread has ended.
loopback_server_t::~loopback_server_t() {
  stopping_ = true;
  thread_.join();
  close_socket(native(listener_));
}

// Serves one connection at a time on the server thread. Each connection's socket closes when the
// handler returns, unless reset already closed it.
void loopback_server_t::serve() {
  while (!stopping_) {
    if (!readable(native(listener_), std::chrono::milliseconds(50))) continue;
    const native_socket_t accepted = accept(native(listener_), nullptr, nullptr);
    if (accepted == no_socket) continue;
    peer_connection_t connection(static_cast<socket_handle_t>(accepted), &stopping_);
    handler_(connection, *this);
  }
}

// Widens by copying each char, which holds for this ASCII text.
std::wstring loopback_server_t::url(const std::string& path_and_query) const {
  const std::string text = "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
  return std::wstring(text.begin(), text.end());
}

// Returns a copy under the lock, because record runs on the server thread.
std::vector<received_request_t> loopback_server_t::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void loopback_server_t::record(const received_request_t& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

loopback_server_t::handler_t reply_with(std::string reply) {
  return reply_in_turn({std::move(reply)});
}

// After the head has arrived, the source file is truncated to zero bytes while the client is still
// sending it. The handler records the announced length and counts body bytes until the peer stops.
// For example, a 100-byte read whose blank line starts at 76 counts 20 body bytes at once.
loopback_server_t::handler_t cut_file_after_head(std::filesystem::path file, std::size_t* announced,
                                                 std::size_t* arrived) {
  return [file = std::move(file), announced, arrived](peer_connection_t& connection, loopback_server_t&) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string more = connection.read_some(65536);
      if (more.empty()) return;
      head += more;
    }
    // The sender is at most a few socket buffers into the body: cut its source there.
    std::filesystem::resize_file(file, 0);
    const std::size_t at = head.find("Content-Length: ");
    // The offset 16 is the length of "Content-Length: ", and stoul stops at the CR. Unlike
    // header(), this match is case-sensitive.
    if (at != std::string::npos) *announced = std::stoul(head.substr(at + 16));
    *arrived = head.size() - (head.find("\r\n\r\n") + 4);
    for (std::string more; !(more = connection.read_some(65536)).empty();) *arrived += more.size();
  };
}

// The turn counter sits in a shared_ptr, so copies of the handler share one count. Once the list
// runs out the last reply repeats: with two replies, requests 1, 2 and 3 get replies 0, 1 and 1. A
// request that cannot be read is neither recorded nor answered.
loopback_server_t::handler_t reply_in_turn(std::vector<std::string> replies) {
  auto turn = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), turn](peer_connection_t& connection, loopback_server_t& server) {
    received_request_t request;
    if (!connection.read_request(&request)) return;
    server.record(request);
    connection.send(replies[std::min(*turn, replies.size() - 1)]);
    ++*turn;
  };
}

// Each line in extra_headers must end with its own CRLF, because the blank line's CRLF follows it
// directly. For example, ("HTTP/1.1 200 OK", "hi", "") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nhi".
std::string http_reply(const std::string& status_line, const std::string& body,
                       const std::string& extra_headers) {
  return status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra_headers + "\r\n" + body;
}

// A port the system has just handed out, whose listener is closed before it is returned.
std::uint16_t refused_port() {
  std::uint16_t port = 0;
  close_socket(listen_on_loopback(&port));
  return port;
}

}  // namespace test_support
