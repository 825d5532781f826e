// The multipart body, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "http/form.h"

namespace {

using http::build_form_body;
using http::form_field_t;

// Building from an iterator range keeps zero bytes, which a const char* conversion would stop at.
std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(FormBody, EmptyListIsTheClosingLineOnly) {
  // With no fields, the body is only the closing delimiter line with its trailing "--".
  EXPECT_EQ(as_text(build_form_body({})), "----boundary_ooXX--\r\n");
}

TEST(FormBody, FieldsAreWrittenInOrderWithoutEscaping) {
  // Content with zero bytes, a line that reads like the boundary and quotes in the names goes out unchanged.
  const char raw[] = "a\0b\r\n----boundary_ooXX--\r\n\xff";
  // sizeof - 1 drops only the literal's terminator. The embedded zero byte stays because the
  // length is given.
  const std::string tricky(raw, sizeof(raw) - 1);
  const std::vector<form_field_t> fields = {
      {"first", "", bytes_of("x")},
      {"se\"cond", "A7_2024-05-06 07:08:09.zip", bytes_of(tricky)},
  };
  // Names and file names go in between quotes without any escaping, an empty file name is written
  // as filename="", and Content-Type has no space after its colon.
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

// The 145 fixed bytes already include the 8-byte field name log_file. With the 26-byte file name
// they give 171 bytes for empty content and 70171 bytes for 70000 bytes of content.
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

// The streamed form sends head, content and tail: together exactly the bytes of the whole-body form.
TEST(FormBody, HeadAndTailAroundTheContentAreTheWholeBody) {
  // The content carries zero bytes and a boundary line of its own, and both must pass through
  // form_head and form_tail untouched.
  const char raw[] = "PK\x03\x04\0\0archive bytes\r\n----boundary_ooXX\r\n";
  const std::string content(raw, sizeof(raw) - 1);
  // The empty file name checks that the head is still correct with filename="".
  for (const std::string file_name : {"A7_2024-05-06 07:08:09.zip", ""}) {
    std::vector<unsigned char> streamed = http::form_head("log_file", file_name);
    streamed.insert(streamed.end(), content.begin(), content.end());
    const std::vector<unsigned char> tail = http::form_tail();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    EXPECT_EQ(streamed, build_form_body({{"log_file", file_name, bytes_of(content)}})) << file_name;
    // The 8 is the length of "log_file". The size computed without building the body must equal
    // the streamed byte count.
    EXPECT_EQ(streamed.size(), http::form_body_size(8, file_name.size(), content.size()));
  }
}

}  // namespace
