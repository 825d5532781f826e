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

// Everything of a part before its content.
void append_part_head(std::vector<unsigned char>& body, const form_field_t& field) {
  append(body, delimiter);
  append(body, disposition);
  append(body, field.name);
  append(body, file_name_start);
  append(body, field.file_name);
  append(body, disposition_end);
  append(body, part_type);
}

}  // namespace

std::size_t form_body_size(std::size_t name_size, std::size_t file_name_size, std::size_t content_size) {
  return 116 + name_size + file_name_size + content_size + (sizeof(close_delimiter) - 1);
}

std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields) {
  std::size_t size = sizeof(close_delimiter) - 1;
  for (const form_field_t& field : fields) {
    size += 116 + field.name.size() + field.file_name.size() + field.content.size();
  }
  std::vector<unsigned char> body;
  body.reserve(size);
  for (const form_field_t& field : fields) {
    append_part_head(body, field);
    body.insert(body.end(), field.content.begin(), field.content.end());
    append(body, part_end);
  }
  append(body, close_delimiter);
  return body;
}

std::vector<unsigned char> build_form_body(std::vector<form_field_t>&& fields) {
  if (fields.size() != 1) return build_form_body(static_cast<const std::vector<form_field_t>&>(fields));
  form_field_t& field = fields.front();
  const std::size_t size = form_body_size(field.name.size(), field.file_name.size(), field.content.size());
  if (field.content.capacity() < size) {
    std::vector<unsigned char> body = build_form_body(static_cast<const std::vector<form_field_t>&>(fields));
    std::vector<unsigned char>().swap(field.content);  // the copy is made: let the original go at once
    return body;
  }
  // The content moves into place behind its part head within the buffer it already has.
  std::vector<unsigned char> head;
  append_part_head(head, field);
  std::vector<unsigned char> body = std::move(field.content);
  body.insert(body.begin(), head.begin(), head.end());
  append(body, part_end);
  append(body, close_delimiter);
  return body;
}

namespace {

std::vector<unsigned char> send_form(const request_t& request, const std::vector<unsigned char>& body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) throw http_error_t(error_not_supported);
  return send_request(request, std::wstring(), body.data(), static_cast<std::uint32_t>(body.size()));
}

}  // namespace

std::vector<unsigned char> http_client_t::post_form(const std::vector<form_field_t>& fields) {
  request_t request = open_request(state_->connection, state_->verb_index);
  if (!add_header(request, L"Content-Type", form_content_type)) throw http_error_t(platform::last_error());
  // The request handle closes when request leaves scope, also when sending throws.
  return send_form(request, build_form_body(fields));
}

std::vector<unsigned char> http_client_t::post_form(std::vector<form_field_t>&& fields) {
  request_t request = open_request(state_->connection, state_->verb_index);
  if (!add_header(request, L"Content-Type", form_content_type)) throw http_error_t(platform::last_error());
  return send_form(request, build_form_body(std::move(fields)));
}

}  // namespace http
