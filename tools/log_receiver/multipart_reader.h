// A multipart/form-data body read as it streams in: each part's header block (capped) is parsed for the
// part's name and file name, and its bytes are passed on without being held. Memory stays within the cap
// and the delimiter's length whatever the body holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace receiver {

// The boundary of a multipart/form-data content type ("multipart/form-data; boundary=XYZ", quoted or
// not); empty when the type is not a multipart form or has no usable boundary.
std::string multipart_boundary(const std::string& content_type);

class multipart_reader_t {
 public:
  static constexpr std::size_t max_part_head = 8 * 1024;
  static constexpr std::size_t max_boundary = 200;

  // on_part: a part begins (its name and file name); on_data: some of its bytes. Either may return false
  // to stop the reading.
  using part_t = std::function<bool(const std::string& name, const std::string& file_name)>;
  using data_t = std::function<bool(const char* data, std::size_t size)>;

  multipart_reader_t(const std::string& boundary, part_t on_part, data_t on_data);

  // Feeds the next bytes of the body; false once the body is malformed or a callback said stop (error()
  // tells which). Bytes after the closing delimiter are ignored.
  bool feed(const char* data, std::size_t size);
  // True when the closing delimiter has been read.
  bool finished() const { return state_ == state_t::done; }
  const std::string& error() const { return error_; }

 private:
  enum class state_t { preamble, after_delimiter, head, data, done, failed };
  bool fail(const std::string& why);
  bool parse_head();

  std::string delimiter_;  // "--" boundary, then "\r\n--" boundary once the first one is seen
  part_t on_part_;
  data_t on_data_;
  state_t state_ = state_t::preamble;
  std::string pending_;  // bytes not yet decided on: a possible delimiter's start, or the part head so far
  std::string error_;
};

}  // namespace receiver
