// One HTTP exchange on libcurl, with WinHTTP's error numbers and the deadline of platform/http_deadline.h.
//
// Deadline. libcurl's connect time-out, set to the session's connection time-out, covers name resolution,
// TCP and the TLS handshake together. Once connected, a progress callback hands what it knows of the exchange
// to http_deadline_t (body bytes sent, how many of them the socket still holds unacknowledged, whether the
// reply's headers are in, reply bytes received) and aborts the exchange when it is out of time; the abort is
// reported as a time-out. libcurl calls it about once a second even while nothing moves.
//
// Redirects. Not followed here: libcurl is told not to, and a 3xx reply is returned like any other. The
// request engine decides which redirects to follow, the same way on both systems.
//
// Body. The request body is pulled from the caller's source through libcurl's read callback, a piece at a
// time; a source that fails or runs dry early aborts the transfer, so the server never sees a whole request.
//
// Errors. libcurl's result codes become the WinHTTP error numbers that mean the same, so that the run log of
// both builds reads alike.
#include "platform/posix/http_transfer.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/http.h"
#include "platform/http_deadline.h"
#include "platform/posix/http_reply.h"
#include "platform/text.h"

namespace platform {
namespace {

using steady_clock_t = std::chrono::steady_clock;

std::uint32_t map_curl_error(CURLcode code, const char* message) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_CONNECT:
      return error_cannot_connect;
    case CURLE_OPERATION_TIMEDOUT:
      return error_timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return error_name_not_resolved;
    case CURLE_URL_MALFORMAT:
      return error_invalid_url;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only http and https URLs get this far, so this is a reply that is not HTTP/1.x (libcurl reads it as
      // HTTP/0.9 and refuses it) unless libcurl itself names the scheme.
      return std::strstr(message, "HTTP") != nullptr || std::strstr(message, "subversion") != nullptr
                 ? error_invalid_server_response
                 : error_unrecognized_scheme;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
      return error_invalid_server_response;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return error_connection_error;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return error_secure_failure;
    case CURLE_TOO_MANY_REDIRECTS:
      return error_redirect_failed;
    case CURLE_OUT_OF_MEMORY:
      return error_not_enough_memory;
    case CURLE_ABORTED_BY_CALLBACK:
      return error_operation_cancelled;
    default:
      return error_internal;
  }
}

// The state one libcurl exchange reports into.
struct exchange_t {
  CURL* curl = nullptr;
  http_reply_t* reply = nullptr;
  http_body_t* body = nullptr;
  curl_off_t body_left = 0;
  http_deadline_t* deadline = nullptr;
  bool timed_out = false;
  bool overflowed = false;
  bool headers_overflowed = false;
  // The connection's socket, once libcurl has made it (one request, one connection).
  curl_socket_t socket = CURL_SOCKET_BAD;
};

// The socket libcurl made last, forgotten again when closed: asked for what the peer has not acknowledged.
// Where libcurl tries several addresses and the last socket made is not the one that connects, it is closed
// and the deadline goes on as where the system tells nothing.
int on_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<exchange_t*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

int on_close_socket(void* user, curl_socket_t socket) {
  auto* exchange = static_cast<exchange_t*>(user);
  if (exchange->socket == socket) exchange->socket = CURL_SOCKET_BAD;
  return ::close(socket);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<exchange_t*>(user);
  const std::size_t length = size * count;
  if (!take_header_line(*exchange->reply, data, length)) {
    exchange->headers_overflowed = true;
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<exchange_t*>(user);
  const std::size_t length = size * count;
  std::vector<unsigned char>& body = exchange->reply->body;
  body.insert(body.end(), data, data + length);
  // Past the bound the exchange ends here (a short count aborts it), one piece beyond the bound, so that the
  // reader sees the overflow. A body that never ends can thus neither fill memory nor run forever.
  if (body.size() > http_reply_body_limit) {
    exchange->overflowed = true;
    return 0;
  }
  return length;
}

// Pulls the next piece of the request body from the caller's source.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<exchange_t*>(user);
  const curl_off_t room = static_cast<curl_off_t>(size * count);
  const auto want = static_cast<std::uint32_t>(std::min<curl_off_t>(room, exchange->body_left));
  if (want == 0) return 0;
  std::uint32_t got = 0;
  if (!exchange->body->read(buffer, want, &got) || got == 0 || got > want) {
    exchange->reply->body_failed = true;
    return CURL_READFUNC_ABORT;
  }
  exchange->body_left -= got;
  return got;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<exchange_t*>(user);
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  http_progress_t progress;
  progress.connected = pretransfer != 0;
  progress.sent = static_cast<std::uint64_t>(up);
  progress.reply_started = exchange->reply->headers_complete;
  progress.received = static_cast<std::uint64_t>(down);
  // The bytes the socket took but the peer has not acknowledged yet: a slow server leaves megabytes there
  // once the last of the body is handed over, and reads them long after.
  int unacknowledged = 0;
  if (progress.connected && exchange->socket != CURL_SOCKET_BAD &&
      ::ioctl(exchange->socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged >= 0) {
    progress.delivery_known = true;
    progress.unacknowledged = static_cast<std::uint64_t>(unacknowledged);
  }
  if (exchange->deadline->expired(steady_clock_t::now(), progress)) {
    exchange->timed_out = true;
    return 1;
  }
  return 0;
}

struct curl_list_t {
  curl_slist* list = nullptr;
  ~curl_list_t() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// Sets up the easy handle for the one request of the plan.
void set_up(exchange_t& exchange, const http_request_plan_t& plan, const std::string& url,
            const curl_list_t& headers, char* error_text) {
  CURL* curl = exchange.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, plan.settings.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // The connection time-out bounds resolution, TCP and TLS together; none set means none (LONG_MAX / 2, as
  // 0 would mean libcurl's own default).
  curl_easy_setopt(
      curl, CURLOPT_CONNECTTIMEOUT_MS,
      plan.settings.connect_timeout > 0 ? static_cast<long>(plan.settings.connect_timeout) : LONG_MAX / 2);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  const std::uint32_t body_length = plan.body == nullptr ? 0 : plan.body_length;
  if (plan.verb == "GET" && body_length == 0) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // The body goes out with its Content-Length (RFC 7230 section 3.3.2), whatever the verb, pulled from the
    // source as libcurl sends it.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    if (plan.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, plan.verb.c_str());
  }
  exchange.body = plan.body;
  exchange.body_left = body_length;
}

}  // namespace

std::string escape_request_target(const std::wstring& object_name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string target;
  if (object_name.empty() || object_name[0] != L'/') target += '/';
  for (unsigned char byte : to_utf8(object_name)) {
    if (byte <= 0x20 || byte >= 0x7F) {
      target += '%';
      target += hex[byte >> 4];
      target += hex[byte & 0x0F];
    } else {
      target += static_cast<char>(byte);
    }
  }
  return target;
}

std::uint32_t perform_request(const http_request_plan_t& plan, http_reply_t* reply) {
  *reply = http_reply_t();
  http_deadline_t deadline(plan.settings.connect_timeout, plan.settings.send_timeout,
                           plan.settings.receive_timeout, plan.body == nullptr ? 0 : plan.body_length,
                           steady_clock_t::now());
  // Declared before the handle, which may still call back into it (closing its socket) when cleaned up.
  exchange_t exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return reply->error = error_internal;

  // Accept and Expect are left out as WinHTTP leaves them out: no accept types were given, and the body is
  // sent without waiting for 100 Continue.
  curl_list_t headers;
  bool listed = headers.add("Accept:") && headers.add("Expect:");
  for (const std::string& line : plan.headers) listed = listed && headers.add(line);
  if (!listed) return reply->error = error_not_enough_memory;

  exchange.curl = curl.get();
  exchange.reply = reply;
  exchange.deadline = &deadline;

  const bool bracket = plan.host.find(':') != std::string::npos && plan.host[0] != '[';
  const std::string url = (plan.secure ? "https://" : "http://") +
                          (bracket ? "[" + plan.host + "]" : plan.host) + ":" + std::to_string(plan.port) +
                          plan.target;
  set_up(exchange, plan, url, headers, error_text);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result == CURLE_OK) return 0;
  if (reply->body_failed) {
    // The server got less than the announced body: whatever it answered is no reply to this request.
    reply->headers_complete = false;
    return reply->error = error_operation_cancelled;
  }
  reply->error = exchange.timed_out            ? error_timeout
                 : exchange.overflowed         ? error_response_drain_overflow
                 : exchange.headers_overflowed ? error_header_size_overflow
                                               : map_curl_error(result, error_text);
  return reply->error;
}

}  // namespace platform
