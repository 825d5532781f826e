// One HTTP exchange on Linux: one libcurl transfer (platform/posix/http_transfer.cpp), its reply handed back
// as the request engine needs it. A failure after the reply's header block arrived (a body cut short, a stall
// in the body) counts only for a reply whose body is read, status 200, as on Windows, where the body of any
// other reply is never read.
#include "platform/http.h"

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/http_reply.h"
#include "platform/posix/http_transfer.h"
#include "platform/text.h"

namespace platform {
namespace {

// A header value's bytes as wide text, one character per byte, as WinHTTP gives a value it cannot decode.
std::wstring widen_bytes(const std::string& bytes) {
  std::wstring text(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return text;
}

}  // namespace

bool http_exchange(const http_request_t& request, http_result_t* result) {
  *result = http_result_t();
  static std::once_flag curl_ready;
  static CURLcode curl_init_result = CURLE_OK;
  std::call_once(curl_ready, [] { curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_init_result != CURLE_OK) {
    result->error = error_internal;
    return false;
  }
  if (request.body_length > 0 && request.body == nullptr) {
    result->error = error_invalid_parameter;
    return false;
  }

  http_request_plan_t plan;
  plan.settings.user_agent = to_utf8(request.user_agent);
  if (request.timeouts) {
    plan.settings.resolve_timeout = request.timeouts->resolve;
    plan.settings.connect_timeout = request.timeouts->connect;
    plan.settings.send_timeout = request.timeouts->send;
    plan.settings.receive_timeout = request.timeouts->receive;
  }
  plan.verb = request.verb.empty() ? std::string("GET") : to_utf8(request.verb);
  plan.secure = request.secure;
  plan.host = to_utf8(request.host);
  plan.port = request.port;
  plan.target = escape_request_target(request.path);
  for (const std::wstring& header : request.headers) plan.headers.push_back(to_utf8(header));
  plan.body = request.body;
  plan.body_length = request.body_length;

  http_reply_t reply;
  const std::uint32_t error = perform_request(plan, &reply);
  if (error != 0 && !reply.headers_complete) {
    result->error = error;
    result->body_failed = reply.body_failed;
    return false;
  }
  result->status = static_cast<std::int32_t>(reply.status);
  if (result->status == 200) {
    if (reply.body.size() > http_reply_body_limit) {
      result->error = error_response_drain_overflow;
    } else if (error != 0) {
      result->error = error;
    } else {
      result->body = std::move(reply.body);
    }
    return result->error == 0;
  }
  std::string location;
  if (result->status >= 300 && result->status < 400 &&
      find_header(reply.header_block, "Location", &location)) {
    result->location = widen_bytes(location);
  }
  return true;
}

}  // namespace platform
