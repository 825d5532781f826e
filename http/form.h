// The multipart/form-data body of post_form (RFC 7578, delimiters as RFC 2046 section 5.1.1).
#pragma once

#include <vector>

#include "http/http_client.h"

namespace http {

// The request's Content-Type value; the boundary is a fixed constant and the content is not searched for it.
inline constexpr wchar_t form_content_type[] = L"multipart/form-data; boundary=--boundary_ooXX";

// The body for the fields in list order: per field a delimiter line, the Content-Disposition line with name
// and filename, "Content-Type:application/octet-stream", an empty line, the content and CRLF; then the
// closing delimiter line. A field is 116 + name + file name + content bytes; the closing line is 21.
std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields);

}  // namespace http
