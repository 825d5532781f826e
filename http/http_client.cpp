// Construction of the client: session, URL split and connection.
#include "http/http_client.h"

#include <cstring>

#include "http/request.h"
#include "platform/error.h"
#include "platform/http.h"

namespace http {
namespace {

const wchar_t user_agent[] = L"A WinHTTP download Program/1.0";

}  // namespace

void split_url(const std::wstring& url, target_t& target) {
  target.url = url;
  std::memset(target.host_name, 0, sizeof(target.host_name));
  std::memset(target.url_path, 0, sizeof(target.url_path));
  platform::http_url_parts_t parts;
  parts.host_name = target.host_name;
  parts.host_name_capacity = url_part_capacity;
  parts.url_path = target.url_path;
  parts.url_path_capacity = url_part_capacity;
  if (!platform::http_crack_url(url, &parts)) throw http_error_t(platform::last_error());
  target.secure = parts.scheme == platform::http_scheme_https;
  target.port = parts.port;
}

void connect_to(const winhttp_handle_t& session, const target_t& target, connection_t& connection) {
  connection.handle = winhttp_handle_t(platform::http_connect(session.get(), target.host_name, target.port));
  const std::uint32_t connect_error = platform::last_error();
  connection.target = target;
  if (!connection.handle) throw http_error_t(connect_error);
}

http_client_t::http_client_t(const std::wstring& url, verb_t verb) : state_(std::make_unique<state_t>()) {
  // A throw below destroys state_, closing whatever was opened so far.
  state_->session = winhttp_handle_t(platform::http_open(user_agent));
  if (!state_->session) throw http_error_t(platform::last_error());

  // The connection keeps the split URL; the client holds no other copy.
  target_t target;
  split_url(url, target);
  connect_to(state_->session, target, state_->connection);

  state_->verb_index = verb == verb_t::post ? 1 : 0;
}

http_client_t::~http_client_t() = default;

bool http_client_t::set_timeouts(const timeouts_t& timeouts) {
  return platform::http_set_timeouts(state_->session.get(), timeouts.resolve, timeouts.connect, timeouts.send,
                                     timeouts.receive);
}

const target_t& http_client_t::target() const {
  return state_->connection.target;
}

}  // namespace http
