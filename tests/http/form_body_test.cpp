// The multipart body, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "http/form.h"

namespace {

using http::build_form_body;
using http::form_field_t;

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(FormBody, EmptyListIsTheClosingLineOnly) {
  EXPECT_EQ(as_text(build_form_body({})), "----boundary_ooXX--\r\n");
}

TEST(FormBody, FieldsAreWrittenInOrderWithoutEscaping) {
  // Content with zero bytes, a line that reads like the boundary and quotes in the names goes out unchanged.
  const char raw[] = "a\0b\r\n----boundary_ooXX--\r\n\xff";
  const std::string tricky(raw, sizeof(raw) - 1);
  const std::vector<form_field_t> fields = {
      {"first", "", bytes_of("x")},
      {"se\"cond", "A7_2024-05-06 07:08:09.zip", bytes_of(tricky)},
  };
  const std::string expected =
      "----boundary_ooXX\r\n"
      "Content-Disposition: form-data; name=\"first\"; filename=\"\"\r\n"
      "Content-Type:application/octet-stream\r\n\r\n"
      "x\r\n"
      "----boundary_ooXX\r\n"
      "Content-Disposition: form-data; name=\"se\"cond\"; filename=\"A7_2024-05-06 07:08:09.zip\"\r\n"
      "Content-Type:application/octet-stream\r\n\r\n" +
      tricky +
      "\r\n"
      "----boundary_ooXX--\r\n";
  EXPECT_EQ(as_text(build_form_body(fields)), expected);
}

TEST(FormBody, LogFileFieldIs145BytesPlusNameAndContent) {
  for (std::size_t content_size : {0u, 1u, 70000u}) {
    const std::string file_name = "A7_2024-05-06 07:08:09.zip";
    const std::vector<unsigned char> content(content_size, 0);
    EXPECT_EQ(build_form_body({{"log_file", file_name, content}}).size(),
              145 + file_name.size() + content_size);
  }
}

}  // namespace

namespace {

// Taking the fields over gives the same bytes; a single field with room for the framing becomes the body in
// its own buffer, so a large archive is not held twice on its way out.
TEST(FormBody, TakenOverFieldIsFramedInPlaceWhenItHasRoom) {
  const char raw[] = "PK\x03\x04\0\0archive bytes\r\n----boundary_ooXX\r\n";
  const std::string content(raw, sizeof(raw) - 1);
  const std::string file_name = "A7_2024-05-06 07:08:09.zip";
  const std::vector<unsigned char> expected = build_form_body({{"log_file", file_name, bytes_of(content)}});
  ASSERT_EQ(expected.size(), http::form_body_size(8, file_name.size(), content.size()));

  for (const std::size_t room : {std::size_t{0}, http::form_body_size(8, file_name.size(), 0) - 1,
                                 http::form_body_size(8, file_name.size(), 0)}) {
    std::vector<form_field_t> fields(1);
    fields[0] = {"log_file", file_name, bytes_of(content)};
    fields[0].content.reserve(content.size() + room);
    const bool in_place = fields[0].content.capacity() >= expected.size();
    const unsigned char* buffer = fields[0].content.data();
    const std::vector<unsigned char> body = build_form_body(std::move(fields));
    EXPECT_EQ(body, expected) << "room " << room;
    EXPECT_EQ(body.data() == buffer, in_place) << "room " << room;
  }
  // Several fields are copied as before.
  std::vector<form_field_t> two = {{"a", "", bytes_of("1")}, {"b", "", bytes_of("2")}};
  const std::vector<unsigned char> copied = build_form_body(two);
  EXPECT_EQ(build_form_body(std::move(two)), copied);
}

}  // namespace
