#include "upload/upload_archive.h"

#include <utility>

#include "http/form.h"
#include "http/http_client.h"
#include "platform/http.h"
#include "upload/upload_url.h"

namespace upload {
namespace {

// Each of the four waits (name resolution, connection, sending, receiving) is bounded by three minutes.
constexpr int upload_timeout_ms = 180000;

// The form's one field is named "log_file".
constexpr char field_name[] = "log_file";

}  // namespace

std::size_t upload_room(const std::string& upload_name) {
  return http::form_body_size(sizeof(field_name) - 1, upload_name.size(), 0);
}

void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    std::vector<unsigned char> archive) {
  http::http_client_t client(upload_url(upload_host(), site_id, token), 1);
  // The result is not examined: a session without these limits still works, with the defaults.
  platform::http_set_timeouts(client.session_handle(), upload_timeout_ms, upload_timeout_ms,
                              upload_timeout_ms, upload_timeout_ms);
  std::vector<http::form_field_t> fields(1);
  fields[0] = {field_name, upload_name, std::move(archive)};
  // The reply body is not used: status 200 alone means the server took the archive.
  client.post_form(std::move(fields));
}

}  // namespace upload
