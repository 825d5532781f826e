// post_form: one request carrying a multipart form.
#include "http/form.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/http.h"

namespace http {
namespace {

using namespace form_framing;

// Copies the N text bytes of a framing piece, leaving out the zero that ends its storage.
template <std::size_t N>
void append(std::vector<unsigned char>& body, const fixed_text_t<N>& text) {
  body.insert(body.end(), text.bytes, text.bytes + N);
}

void append(std::vector<unsigned char>& body, const std::string& bytes) {
  body.insert(body.end(), bytes.begin(), bytes.end());
}

// The Content-Type header's value as the platform takes it: wide text (the value is ASCII).
std::wstring content_type_header_value() {
  // Each ASCII char widens to the same wchar_t value, so the wide text matches the bytes written
  // into the body.
  return std::wstring(content_type.view().begin(), content_type.view().end());
}

// Everything of a part before its content.
void append_part_head(std::vector<unsigned char>& body, const std::string& name,
                      const std::string& file_name) {
  // The pieces follow the layout in form.h; form_head writes the same sequence, so both body kinds
  // stay byte for byte alike.
  append(body, delimiter);
  append(body, disposition);
  append(body, name);
  append(body, file_name_start);
  append(body, file_name);
  append(body, disposition_end);
  append(body, part_type);
}

// Copies from bytes at *position into buffer; the count copied.
std::uint32_t copy_from(const std::vector<unsigned char>& bytes, std::size_t* position, void* buffer,
                        std::uint32_t count) {
  // The take is count capped by what is left. With 10 bytes, position 7 and count 5, take is 3 and
  // position becomes 10; a further call takes 0. The position must not exceed the size.
  const std::size_t take = std::min<std::size_t>(count, bytes.size() - *position);
  if (take > 0) std::memcpy(buffer, bytes.data() + *position, take);
  *position += take;
  return static_cast<std::uint32_t>(take);
}

// A whole body held in memory.
class memory_body_t final : public platform::http_body_t {
 public:
  explicit memory_body_t(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool rewind() override {
    position_ = 0;
    return true;
  }
  // A read always succeeds; once everything is delivered it reports 0 bytes.
  bool read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    *got = copy_from(bytes_, &position_, buffer, count);
    return true;
  }
  // Memory reads never fail, so reaching this is a logic error.
  [[noreturn]] void raise_failure() const override { throw std::logic_error("memory body cannot fail"); }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};

// One field's head, its content read from its source, and the tail, in that order. Only the two short
// framing pieces are held; the content passes through in the pieces the sender asks for.
class framed_body_t final : public platform::http_body_t {
 public:
  // content_ refers to the field's source, so that source must outlive this body.
  framed_body_t(const form_stream_field_t& field)
      : head_(form_head(field.name, field.file_name)), content_(*field.content), tail_(form_tail()) {}
  std::uint64_t size() const override { return head_.size() + content_.size() + tail_.size(); }
  // Rewinding resets all three pieces and reports the content's own rewind. This lets a redirected
  // request resend the body from its first byte.
  bool rewind() override {
    head_position_ = tail_position_ = 0;
    content_left_ = content_.size();
    return content_.rewind();
  }
  bool read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    *got = 0;
    // Each call fills from only one piece, so it may return fewer than count with more to follow.
    // With a name of 4 bytes and a file name of 10, the first call gives the 128-byte head alone.
    if (head_position_ < head_.size()) {
      *got = copy_from(head_, &head_position_, buffer, count);
      return true;
    }
    if (content_left_ > 0) {
      // Capping at content_left_ keeps the content from being read past its declared size into the
      // tail. The result fits 32 bits because it is at most count.
      const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, content_left_));
      // A source that reports more bytes than asked counts as a failed read, so content_left_
      // cannot be lowered by more than is left.
      if (!content_.read(buffer, want, got) || *got > want) return false;
      content_left_ -= *got;
      return true;
    }
    *got = copy_from(tail_, &tail_position_, buffer, count);
    return true;
  }
  [[noreturn]] void raise_failure() const override {
    // The content's failure is expected to throw; if it returns instead, the logic_error below is
    // raised.
    content_.raise_failure();
    throw std::logic_error("content source did not raise its failure");
  }

 private:
  std::vector<unsigned char> head_;
  std::size_t head_position_ = 0;
  platform::http_body_t& content_;
  std::uint64_t content_left_ = 0;
  std::vector<unsigned char> tail_;
  std::size_t tail_position_ = 0;
};

}  // namespace

std::size_t form_body_size(std::size_t name_size, std::size_t file_name_size, std::size_t content_size) {
  // With a name of 4 bytes, a file name of 10 and content of 100, the size is 116 + 4 + 10 + 100 +
  // 21 = 251.
  return part_overhead + name_size + file_name_size + content_size + close_delimiter.size();
}

std::vector<unsigned char> build_form_body(const std::vector<form_field_t>& fields) {
  // The size is summed first, starting from the closing line, so the body is allocated once.
  std::size_t size = close_delimiter.size();
  for (const form_field_t& field : fields) {
    size += part_overhead + field.name.size() + field.file_name.size() + field.content.size();
  }
  std::vector<unsigned char> body;
  body.reserve(size);
  for (const form_field_t& field : fields) {
    append_part_head(body, field.name, field.file_name);
    body.insert(body.end(), field.content.begin(), field.content.end());
    append(body, part_end);
  }
  append(body, close_delimiter);
  return body;
}

std::vector<unsigned char> form_head(const std::string& name, const std::string& file_name) {
  const std::string head = std::string(delimiter.view()) + std::string(disposition.view()) + name +
                           std::string(file_name_start.view()) + file_name +
                           std::string(disposition_end.view()) + std::string(part_type.view());
  return std::vector<unsigned char>(head.begin(), head.end());
}

std::vector<unsigned char> form_tail() {
  // The tail is part_end plus the closing line, 2 + 21 = 23 bytes.
  const std::string tail = std::string(part_end.view()) + std::string(close_delimiter.view());
  return std::vector<unsigned char>(tail.begin(), tail.end());
}

std::vector<unsigned char> http_client_t::post_form(const std::vector<form_field_t>& fields) {
  // The whole body is built in memory before the request starts.
  memory_body_t body(build_form_body(fields));
  return exchange(L"Content-Type", content_type_header_value(), body);
}

std::vector<unsigned char> http_client_t::post_form(const form_stream_field_t& field) {
  framed_body_t body(field);
  return exchange(L"Content-Type", content_type_header_value(), body);
}

}  // namespace http
