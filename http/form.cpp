// post_form: one request carrying a multipart form.
#include "http/form.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "http/request.h"
#include "platform/error.h"

namespace http {
namespace {

const char delimiter[] = "----boundary_ooXX\r\n";
const char disposition[] = "Content-Disposition: form-data; name=\"";
const char file_name_start[] = "\"; filename=\"";
const char disposition_end[] = "\"\r\n";
const char part_type[] = "Content-Type:application/octet-stream\r\n\r\n";
const char part_end[] = "\r\n";
const char close_delimiter[] = "----boundary_ooXX--\r\n";

// Error number for a body whose length does not fit the 32-bit count of the platform (ERROR_NOT_SUPPORTED).
constexpr std::uint32_t error_not_supported = 50;

template <std::size_t N>
void append(std::vector<unsigned char>& body, const char (&text)[N]) {
  body.insert(body.end(), text, text + N - 1);
}

void append(std::vector<unsigned char>& body, const std::string& bytes) {
  body.insert(body.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields) {
  std::size_t size = sizeof(close_delimiter) - 1;
  for (const form_field_t& field : fields) {
    size += 116 + field.name.size() + field.file_name.size() + field.content.size();
  }
  std::vector<unsigned char> body;
  body.reserve(size);
  for (const form_field_t& field : fields) {
    append(body, delimiter);
    append(body, disposition);
    append(body, field.name);
    append(body, file_name_start);
    append(body, field.file_name);
    append(body, disposition_end);
    append(body, part_type);
    body.insert(body.end(), field.content.begin(), field.content.end());
    append(body, part_end);
  }
  append(body, close_delimiter);
  return body;
}

std::vector<unsigned char> http_client_t::post_form(const std::vector<form_field_t>& fields) {
  request_t request = open_request(state_->connection, state_->verb_index);
  if (!add_header(request, L"Content-Type", form_content_type)) throw http_error_t(platform::last_error());
  const std::vector<unsigned char> body = build_form_body(fields);
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) throw http_error_t(error_not_supported);
  // The request handle closes when request leaves scope, also when send_request throws.
  return send_request(request, std::wstring(), body.data(), static_cast<std::uint32_t>(body.size()));
}

}  // namespace http
