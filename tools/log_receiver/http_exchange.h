// One HTTP request and its answer as the receiver's handlers see them, apart from the server that reads and
// writes them: the handlers never touch a socket, and the server knows nothing of uploads or pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace receiver {

struct http_request_t {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // percent-decoded
  std::vector<std::pair<std::string, std::string>> params;   // the query, percent-decoded, '+' as a blank
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string remote;                                        // the client's address
  std::string peer;  // the connection's other end: the client, or a trusted proxy that names it
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool expect_continue = false;

  bool has_param(const std::string& name) const;
  std::string param(const std::string& name) const;  // the first value; empty when missing
  bool has_header(const std::string& name) const;    // names compare without case
  std::string header(const std::string& name) const;
  bool has_body() const { return chunked || (content_length && *content_length > 0); }
};

// The request body, read by the handler as far as it needs it. The server enforces the deadlines and the
// minimum rate; a body left unread ends the connection after the answer, so its bytes are never taken for
// a request.
class http_body_t {
 public:
  virtual ~http_body_t() = default;
  // Up to size bytes into data: the count read, 0 at the end of the body, -1 when it cannot be read on
  // (the client went away, was too slow, or the framing is broken; failure() says which).
  virtual long read(char* data, std::size_t size) = 0;
  virtual bool complete() const = 0;
  virtual std::string failure() const = 0;
};

// Writes part of a streamed answer; false when the client is gone.
using http_sink_t = std::function<bool(const char* data, std::size_t size)>;

struct http_response_t {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // An answer too large to hold: produced piece by piece through the sink (returns false on failure).
  // With a length the answer carries Content-Length, without one it is sent chunked.
  std::function<bool(const http_sink_t&)> producer;
  std::optional<std::uint64_t> producer_length;
  bool close = false;  // end the connection after this answer

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& type);
  void set_redirect(const std::string& location);
};

using http_handler_t = std::function<void(const http_request_t&, http_body_t&, http_response_t&)>;

// Called once per answered request, after the answer went out, and with an empty method for a request the
// server refused before a handler saw it (its status and a short reason in note).
using http_logger_t =
    std::function<void(const http_request_t&, const http_response_t&, const std::string& note)>;

// Percent-decoding of a path ('+' stays) or a query value ('+' is a blank).
std::string url_decode(const std::string& text, bool plus_is_blank);

// The query's name=value pairs, decoded.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& query);

}  // namespace receiver
