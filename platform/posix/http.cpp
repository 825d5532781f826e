// HTTP operations on Linux, on libcurl. Handles are heap objects registered in a set, so that a stale or
// foreign handle is refused (error 6) instead of followed. A request is performed whole when it is sent;
// receiving, header queries and reads then serve what arrived. A failure after the reply's header block
// arrived (a body cut short, a stall in the body) is kept and reported by the body reads, where WinHTTP
// reports it too, so that a failing status still wins over a broken body.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/posix/fail.h"
#include "platform/posix/http_reply.h"
#include "platform/posix/http_transfer.h"
#include "platform/text.h"

namespace platform {
namespace {

enum class kind_t { session, connection, request };

struct object_t {
  explicit object_t(kind_t kind) : kind(kind) {}
  virtual ~object_t() = default;
  kind_t kind;
};

struct session_t : object_t {
  session_t() : object_t(kind_t::session) {}
  std::shared_ptr<http_settings_t> settings = std::make_shared<http_settings_t>();
};

struct connection_t : object_t {
  connection_t() : object_t(kind_t::connection) {}
  std::shared_ptr<http_settings_t> settings;
  std::wstring host_name;
  std::uint16_t port = 0;
};

struct request_t : object_t {
  request_t() : object_t(kind_t::request) {}
  enum class state_t { opened, sent, received };
  state_t state = state_t::opened;
  http_request_plan_t plan;
  http_reply_t reply;
  std::size_t read_position = 0;
};

std::mutex registry_mutex;
std::set<object_t*>& registry() {
  static std::set<object_t*> live;
  return live;
}

http_handle_t register_object(std::unique_ptr<object_t> object) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().insert(object.get());
  return object.release();
}

// The object behind handle when it is a live handle of that kind; else null with the last error set.
template <typename T>
T* lookup(http_handle_t handle, kind_t kind) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto* object = static_cast<object_t*>(handle);
  if (handle == nullptr || registry().count(object) == 0) {
    set_last_error(error_invalid_handle);
    return nullptr;
  }
  if (object->kind != kind) {
    set_last_error(error_incorrect_handle_type);
    return nullptr;
  }
  return static_cast<T*>(object);
}

// Header lines handed to the request: one or more "Name: value" lines, each ended by CRLF (or not, the last).
void add_header_lines(request_t* request, const wchar_t* headers, std::uint32_t length) {
  std::wstring text(headers, length);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) request->plan.headers.push_back(to_utf8(text.substr(start, end - start)));
    start = end + 2;
  }
}

// Answers a header query with text, as WinHttpQueryHeaders does: lengths in bytes of wide characters.
int answer_text(const std::string& bytes, void* buffer, std::uint32_t* length) {
  std::wstring text(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
  const std::uint32_t needed = static_cast<std::uint32_t>((text.size() + 1) * sizeof(wchar_t));
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return fail(error_insufficient_buffer);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *length = needed - sizeof(wchar_t);
  return 1;
}

}  // namespace

http_handle_t http_open(const std::wstring& user_agent) {
  static std::once_flag curl_ready;
  static CURLcode curl_init_result = CURLE_OK;
  std::call_once(curl_ready, [] { curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_init_result != CURLE_OK) {
    set_last_error(error_internal);
    return nullptr;
  }
  auto session = std::make_unique<session_t>();
  session->settings->user_agent = to_utf8(user_agent);
  return register_object(std::move(session));
}

http_handle_t http_connect(http_handle_t session_handle, const wchar_t* host_name, std::uint16_t port) {
  auto* session = lookup<session_t>(session_handle, kind_t::session);
  if (session == nullptr) return nullptr;
  if (host_name == nullptr || *host_name == L'\0') {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  auto connection = std::make_unique<connection_t>();
  connection->settings = session->settings;
  connection->host_name = host_name;
  connection->port = port;
  return register_object(std::move(connection));
}

http_handle_t http_open_request(http_handle_t connection_handle, const wchar_t* verb,
                                const wchar_t* object_name, bool secure) {
  auto* connection = lookup<connection_t>(connection_handle, kind_t::connection);
  if (connection == nullptr) return nullptr;
  auto request = std::make_unique<request_t>();
  // Time-outs and user agent are those the session has when the request is opened.
  request->plan.settings = *connection->settings;
  request->plan.verb = verb == nullptr || *verb == L'\0' ? std::string("GET") : to_utf8(verb);
  request->plan.secure = secure;
  request->plan.host = to_utf8(connection->host_name);
  request->plan.port = connection->port;
  request->plan.target =
      escape_request_target(object_name == nullptr ? std::wstring() : std::wstring(object_name));
  return register_object(std::move(request));
}

int http_add_request_headers(http_handle_t request_handle, const wchar_t* headers, std::uint32_t length) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return 0;
  if (headers == nullptr) return fail(error_invalid_parameter);
  add_header_lines(request, headers, length);
  return 1;
}

bool http_send_request(http_handle_t request_handle, const wchar_t* headers, std::uint32_t headers_length,
                       std::uint32_t total_length, http_body_source_t* body) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return false;
  if (request->state != request_t::state_t::opened) return fail(error_incorrect_handle_state);
  if (total_length > 0 && body == nullptr) return fail(error_invalid_parameter);
  if (headers != nullptr && headers_length > 0) add_header_lines(request, headers, headers_length);
  request->plan.body = body;
  request->plan.body_length = total_length;
  const std::uint32_t error = perform_request(request->plan, &request->reply);
  if (error != 0 && !request->reply.headers_complete) return fail(error);
  request->state = request_t::state_t::sent;
  return true;
}

bool http_receive_response(http_handle_t request_handle) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return false;
  if (request->state != request_t::state_t::sent) return fail(error_incorrect_handle_state);
  request->state = request_t::state_t::received;
  return true;
}

int http_query_headers(http_handle_t request_handle, std::uint32_t level, void* buffer,
                       std::uint32_t* length) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return 0;
  if (length == nullptr) return fail(error_invalid_parameter);
  if (request->state != request_t::state_t::received) return fail(error_incorrect_handle_state);
  const http_reply_t& reply = request->reply;
  switch (level) {
    case http_query_status_code:
      return answer_text(std::to_string(reply.status), buffer, length);
    case http_query_raw_headers_crlf:
      return answer_text(reply.header_block, buffer, length);
    case http_query_content_length:
    case http_query_location: {
      const char* name = level == http_query_location ? "Location" : "Content-Length";
      std::string value;
      if (!find_header(reply.header_block, name, &value)) return fail(error_header_not_found);
      return answer_text(value, buffer, length);
    }
    default:
      return fail(error_header_not_found);
  }
}

bool http_query_data_available(http_handle_t request_handle, std::uint32_t* available) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return false;
  if (available == nullptr) return fail(error_invalid_parameter);
  *available = 0;
  if (request->state != request_t::state_t::received) return fail(error_incorrect_handle_state);
  const std::size_t left = request->reply.body.size() - request->read_position;
  if (left > 0) {
    *available = static_cast<std::uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
    return true;
  }
  // Everything that arrived has been read: now the body's own failure, if it had one, is reported.
  if (request->reply.error != 0) return fail(request->reply.error);
  return true;
}

bool http_read_data(http_handle_t request_handle, void* buffer, std::uint32_t count, std::uint32_t* read) {
  auto* request = lookup<request_t>(request_handle, kind_t::request);
  if (request == nullptr) return false;
  if (read == nullptr || (buffer == nullptr && count > 0)) return fail(error_invalid_parameter);
  *read = 0;
  if (request->state != request_t::state_t::received) return fail(error_incorrect_handle_state);
  const std::size_t left = request->reply.body.size() - request->read_position;
  const std::size_t take = std::min<std::size_t>(left, count);
  if (take > 0) std::memcpy(buffer, request->reply.body.data() + request->read_position, take);
  request->read_position += take;
  *read = static_cast<std::uint32_t>(take);
  return true;
}

bool http_set_timeouts(http_handle_t session_handle, int resolve, int connect, int send, int receive) {
  auto* session = lookup<session_t>(session_handle, kind_t::session);
  if (session == nullptr) return false;
  session->settings->resolve_timeout = resolve;
  session->settings->connect_timeout = connect;
  session->settings->send_timeout = send;
  session->settings->receive_timeout = receive;
  return true;
}

bool http_close_handle(http_handle_t handle) {
  std::unique_ptr<object_t> object;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto* found = static_cast<object_t*>(handle);
    if (handle == nullptr || registry().erase(found) == 0) {
      set_last_error(error_invalid_handle);
      return false;
    }
    object.reset(found);
  }
  return true;
}

}  // namespace platform
