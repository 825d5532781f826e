// The multipart/form-data body of post_form (RFC 7578, delimiters as RFC 2046 section 5.1.1): its framing,
// defined once here, and the builders that write it.
//
// The boundary is a fixed constant, the same on every request; the content is not searched for it. A body is
// its parts in list order, then the closing delimiter line; nothing comes before the first part. One part,
// with N, F and C the lengths of name, file name and content, offsets from the part's first byte:
//
//   0             delimiter        "--" boundary CRLF                                   19 bytes
//   19            disposition      "Content-Disposition: form-data; name=\""            38
//   57            name             the name, byte for byte                              N
//   57 + N        file_name_start  "\"; filename=\""                                    13
//   70 + N        file name        the file name, byte for byte (also when empty)       F
//   70 + N + F    disposition_end  "\"" CRLF                                            3
//   73 + N + F    part_type        "Content-Type:application/octet-stream" CRLF CRLF    41
//   114 + N + F   content          the content, byte for byte                           C
//   114 + N + F + C  part_end      CRLF                                                 2
//
// so a part is part_overhead (116) + N + F + C bytes, and the closing line "--" boundary "--" CRLF is 21.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"

namespace http {

// Text fixed at compile time that can be joined into longer fixed text, so that each framing piece is
// written once and the others are derived from it.
template <std::size_t N>
struct fixed_text_t {
  char bytes[N + 1] = {};
  constexpr std::size_t size() const { return N; }
  constexpr std::string_view view() const { return std::string_view(bytes, N); }
};

template <std::size_t N>
constexpr fixed_text_t<N - 1> fixed_text(const char (&text)[N]) {
  fixed_text_t<N - 1> out;
  for (std::size_t i = 0; i + 1 < N; ++i) out.bytes[i] = text[i];
  return out;
}

template <std::size_t A, std::size_t B>
constexpr fixed_text_t<A + B> operator+(const fixed_text_t<A>& left, const fixed_text_t<B>& right) {
  fixed_text_t<A + B> out;
  for (std::size_t i = 0; i < A; ++i) out.bytes[i] = left.bytes[i];
  for (std::size_t i = 0; i < B; ++i) out.bytes[A + i] = right.bytes[i];
  return out;
}

namespace form_framing {

inline constexpr auto boundary = fixed_text("--boundary_ooXX");
inline constexpr auto crlf = fixed_text("\r\n");
inline constexpr auto dashes = fixed_text("--");

inline constexpr auto delimiter = dashes + boundary + crlf;
inline constexpr auto disposition = fixed_text("Content-Disposition: form-data; name=\"");
inline constexpr auto file_name_start = fixed_text("\"; filename=\"");
inline constexpr auto disposition_end = fixed_text("\"") + crlf;
inline constexpr auto part_type = fixed_text("Content-Type:application/octet-stream") + crlf + crlf;
inline constexpr auto part_end = crlf;
inline constexpr auto close_delimiter = dashes + boundary + dashes + crlf;

// The request's Content-Type value.
inline constexpr auto content_type = fixed_text("multipart/form-data; boundary=") + boundary;

// The bytes of one part besides its name, file name and content.
inline constexpr std::size_t part_overhead = delimiter.size() + disposition.size() + file_name_start.size() +
                                             disposition_end.size() + part_type.size() + part_end.size();
static_assert(part_overhead == 116 && close_delimiter.size() == 21, "the framing's bytes are fixed");

}  // namespace form_framing

// The body for the fields in list order, as laid out above.
std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields);

// The body of a single field, in three pieces around its content: head (everything of the part before the
// content) and tail (part_end and the closing line). head + content + tail are exactly the bytes
// build_form_body gives for that field.
std::vector<unsigned char> form_head(const std::string& name, const std::string& file_name);
std::vector<unsigned char> form_tail();

// The size of the body of one field with these sizes: part_overhead + name + file name + content, plus the
// closing line.
std::size_t form_body_size(std::size_t name_size, std::size_t file_name_size, std::size_t content_size);

}  // namespace http
