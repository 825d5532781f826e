// Fuzz target for the multipart body builder. The input is a list of up to 8 fields with arbitrary names,
// file names and contents (zero bytes, quotes, CR LF and the boundary text itself included). The body must
// be exactly 21 + the sum of 116 + N + F + C over the parts, and each fixed text and each field's bytes must
// sit at the offset the layout gives, parts in list order, the closing delimiter last. For a single field the
// streamed form (form_head, the content, form_tail) must give the same bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/form.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t detail) {
  std::fprintf(stderr, "form_body fuzz: %s (%zu)\n", what, detail);
  std::abort();
}

// Pieces that make the builder's input look like its own output.
std::string make_text(FuzzedDataProvider& in) {
  static const char* const pieces[] = {"----boundary_ooXX\r\n", "----boundary_ooXX--\r\n", "\"", "\r\n",
                                       "log_file"};
  std::string text = in.ConsumeRandomLengthString(64);
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    const int which = in.ConsumeIntegralInRange<int>(0, 5);
    if (which == 5) {
      text.push_back('\0');
    } else {
      text.insert(in.ConsumeIntegralInRange<std::size_t>(0, text.size()), pieces[which]);
    }
  }
  return text;
}

void expect_at(const std::vector<unsigned char>& body, std::size_t at, const void* bytes, std::size_t count,
               const char* what) {
  if (at + count > body.size() || (count != 0 && std::memcmp(body.data() + at, bytes, count) != 0))
    fail(what, at);
}

void expect_text_at(const std::vector<unsigned char>& body, std::size_t at, const char* text,
                    const char* what) {
  expect_at(body, at, text, std::strlen(text), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<http::form_field_t> fields(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (http::form_field_t& field : fields) {
    field.name = make_text(in);
    field.file_name = make_text(in);
    const std::string content = make_text(in);
    field.content.assign(content.begin(), content.end());
    // Now and then a long content, so that the body is more than a few hundred bytes.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) field.content.resize(field.content.size() + 70000, 0x2D);
  }

  const std::vector<unsigned char> body = http::build_form_body(fields);

  std::size_t expected_size = 21;
  for (const http::form_field_t& f : fields)
    expected_size += 116 + f.name.size() + f.file_name.size() + f.content.size();
  if (body.size() != expected_size) fail("body length", body.size());

  std::size_t part = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const http::form_field_t& f = fields[i];
    const std::size_t n = f.name.size();
    const std::size_t fl = f.file_name.size();
    const std::size_t c = f.content.size();
    expect_text_at(body, part + 0, "----boundary_ooXX\r\n", "delimiter line");
    expect_text_at(body, part + 19, "Content-Disposition: form-data; name=\"", "disposition");
    expect_at(body, part + 57, f.name.data(), n, "name");
    expect_text_at(body, part + 57 + n, "\"; filename=\"", "file name start");
    expect_at(body, part + 70 + n, f.file_name.data(), fl, "file name");
    expect_text_at(body, part + 70 + n + fl, "\"\r\n", "disposition end");
    expect_text_at(body, part + 73 + n + fl, "Content-Type:application/octet-stream\r\n\r\n", "part type");
    expect_at(body, part + 114 + n + fl, f.content.data(), c, "content");
    expect_text_at(body, part + 114 + n + fl + c, "\r\n", "part end");
    part += 116 + n + fl + c;
  }
  expect_text_at(body, part, "----boundary_ooXX--\r\n", "closing delimiter");
  if (part + 21 != body.size()) fail("bytes after the closing delimiter", body.size() - part);

  // The streamed form of a single field (head, content, tail) is the same bytes.
  if (fields.size() == 1) {
    std::vector<unsigned char> streamed = http::form_head(fields[0].name, fields[0].file_name);
    streamed.insert(streamed.end(), fields[0].content.begin(), fields[0].content.end());
    const std::vector<unsigned char> tail = http::form_tail();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    if (streamed != body) fail("streamed form differs from the whole body", streamed.size());
  }
  return 0;
}
