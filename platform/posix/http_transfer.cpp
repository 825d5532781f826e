// One HTTP exchange on libcurl, with WinHTTP's time-out, redirect and error behaviour.
//
// Time-outs. WinHTTP has four: name resolution and connection bound the way to an open connection, sending
// and receiving bound each wait for the socket. libcurl's connect time-out covers resolution and connection
// together, so it gets their sum. Sending and receiving become stall limits: a progress callback aborts the
// exchange when no byte has moved for the limit of the current direction (sending while the body is not yet
// all out, receiving afterwards); the abort is reported as a time-out.
//
// Redirects. WinHTTP follows redirects on its own unless told otherwise, at most 10 in a row, and never from
// https to http. libcurl is left not to follow, and each 3xx reply with a location is followed here under
// that same policy: 301 and 302 after POST, and 303, go on with GET and no body; 307 and 308 repeat the
// request (RFC 7231 section 6.4, RFC 7538). A redirect that the policy refuses ends the exchange with the 3xx
// reply, which the caller then sees as its status.
//
// Errors. libcurl's result codes become the WinHTTP error numbers that mean the same, so that the run log of
// both builds reads alike.
#include "platform/posix/http_transfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/http.h"
#include "platform/text.h"

namespace platform {
namespace {

using steady_clock_t = std::chrono::steady_clock;

constexpr int max_redirects = 10;

constexpr std::uint32_t error_not_enough_memory = 8;
constexpr std::uint32_t error_timeout = 12002;
constexpr std::uint32_t error_internal = 12004;
constexpr std::uint32_t error_invalid_url = 12005;
constexpr std::uint32_t error_unrecognized_scheme = 12006;
constexpr std::uint32_t error_name_not_resolved = 12007;
constexpr std::uint32_t error_operation_cancelled = 12017;
constexpr std::uint32_t error_cannot_connect = 12029;
constexpr std::uint32_t error_connection_error = 12030;
constexpr std::uint32_t error_invalid_server_response = 12152;
constexpr std::uint32_t error_redirect_failed = 12156;
constexpr std::uint32_t error_secure_failure = 12175;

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
  const http_settings_t* settings = nullptr;
  curl_off_t upload_length = 0;
  steady_clock_t::time_point last_motion = steady_clock_t::now();
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  bool stalled = false;
  bool overflowed = false;
};

// The status code of a status line "HTTP/x.y nnn reason" (RFC 7230 section 3.1.2); 0 when it has none.
long status_of(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<exchange_t*>(user);
  http_reply_t* reply = exchange->reply;
  const std::size_t length = size * count;
  std::string line(data, length);
  exchange->last_motion = steady_clock_t::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // Each reply, interim (1xx) or final, starts its own header block.
    reply->header_block.clear();
    reply->headers_complete = false;
    reply->body.clear();
    reply->status = status_of(line);
  }
  reply->header_block += line;
  reply->header_block += "\r\n";
  if (line.empty() && reply->status >= 200) reply->headers_complete = true;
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

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<exchange_t*>(user);
  const auto now = steady_clock_t::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0 || up != exchange->last_up || down != exchange->last_down) {
    // Still connecting (the connect time-out rules), or bytes moved.
    exchange->last_motion = now;
    exchange->last_up = up;
    exchange->last_down = down;
    return 0;
  }
  const int limit =
      up < exchange->upload_length ? exchange->settings->send_timeout : exchange->settings->receive_timeout;
  if (limit > 0 && now - exchange->last_motion >= std::chrono::milliseconds(limit)) {
    exchange->stalled = true;
    return 1;
  }
  return 0;
}

long connect_limit(const http_settings_t& settings) {
  if (settings.connect_timeout <= 0) return LONG_MAX / 2;
  return static_cast<long>(settings.connect_timeout) +
         (settings.resolve_timeout > 0 ? settings.resolve_timeout : 0);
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

// One request of the exchange on the easy handle. body may be null with length 0.
CURLcode perform_once(exchange_t& exchange, const std::string& url, const std::string& verb,
                      const unsigned char* body, std::uint32_t body_length, const curl_list_t& headers,
                      char* error_text) {
  CURL* curl = exchange.curl;
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, exchange.settings->user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_limit(*exchange.settings));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  if (verb == "GET" && body_length == 0) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // The body goes out in one piece with its Content-Length (RFC 7230 section 3.3.2), whatever the verb.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_length == 0 ? "" : reinterpret_cast<const char*>(body));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
    if (verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  exchange.upload_length = body_length;
  exchange.last_motion = steady_clock_t::now();
  exchange.last_up = -1;
  exchange.last_down = -1;
  exchange.stalled = false;
  exchange.overflowed = false;
  error_text[0] = '\0';
  return curl_easy_perform(curl);
}

bool starts_with_scheme(const char* url, const char* scheme) {
  return strncasecmp(url, scheme, std::strlen(scheme)) == 0;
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
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return reply->error = error_internal;

  // Accept and Expect are left out as WinHTTP leaves them out: no accept types were given, and the body is
  // sent without waiting for 100 Continue.
  curl_list_t headers;
  bool listed = headers.add("Accept:") && headers.add("Expect:");
  for (const std::string& line : plan.headers) listed = listed && headers.add(line);
  if (!listed) return reply->error = error_not_enough_memory;

  exchange_t exchange;
  exchange.curl = curl.get();
  exchange.reply = reply;
  exchange.settings = &plan.settings;

  const bool bracket = plan.host.find(':') != std::string::npos && plan.host[0] != '[';
  std::string url = (plan.secure ? "https://" : "http://") + (bracket ? "[" + plan.host + "]" : plan.host) +
                    ":" + std::to_string(plan.port) + plan.target;
  bool secure = plan.secure;
  std::string verb = plan.verb;
  const unsigned char* body = plan.body;
  std::uint32_t body_length = plan.body_length;
  char error_text[CURL_ERROR_SIZE] = {};

  for (int redirects = 0;; ++redirects) {
    const CURLcode result = perform_once(exchange, url, verb, body, body_length, headers, error_text);
    if (result != CURLE_OK) {
      reply->error = exchange.stalled      ? error_timeout
                     : exchange.overflowed ? http_error_response_drain_overflow
                                           : map_curl_error(result, error_text);
      return reply->error;
    }
    const long status = reply->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    if (!redirect || curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return 0;
    }
    const bool to_https = starts_with_scheme(location, "https://");
    const bool to_http = starts_with_scheme(location, "http://");
    // Never from https to http, and only to the two schemes the client speaks: the 3xx reply stands.
    if ((!to_https && !to_http) || (secure && !to_https)) return 0;
    if (redirects == max_redirects) {
      // Reported by the sending call, as WinHTTP does, not as the last 3xx reply.
      reply->headers_complete = false;
      return reply->error = error_redirect_failed;
    }
    if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
      verb = "GET";
      body = nullptr;
      body_length = 0;
    }
    url = location;
    secure = to_https;
  }
}

}  // namespace platform
