// The multipart/form-data body of post_form (RFC 7578, delimiters as RFC 2046 section 5.1.1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace http {

// The request's Content-Type value; the boundary is a fixed constant and the content is not searched for it.
inline constexpr wchar_t form_content_type[] = L"multipart/form-data; boundary=--boundary_ooXX";

// The body for the fields in list order: per field a delimiter line, the Content-Disposition line with name
// and filename, "Content-Type:application/octet-stream", an empty line, the content and CRLF; then the
// closing delimiter line. A field is 116 + name + file name + content bytes; the closing line is 21.
std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields);

// The body of a single field, in three pieces around its content: head (delimiter line, Content-Disposition,
// part type and empty line) and tail (CRLF and closing line). head + content + tail are exactly the bytes
// build_form_body gives for that field.
std::vector<unsigned char> form_head(const std::string& name, const std::string& file_name);
std::vector<unsigned char> form_tail();

// The size of the body of one field with these sizes: 116 + name + file name + content, plus 21.
std::size_t form_body_size(std::size_t name_size, std::size_t file_name_size, std::size_t content_size);

}  // namespace http
