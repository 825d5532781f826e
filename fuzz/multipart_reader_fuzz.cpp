// Fuzz target for the receiver's streaming multipart reader. The input is a request body for the boundary
// the upload tool uses. It is read twice: in one piece, and in pieces whose sizes come from the input
// (1 byte up to a few KiB). Both readings must report the same parts (name, file name, bytes), the same end
// and the same error; no part's bytes may hold the delimiter, and no more bytes come out than went in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/log_receiver/multipart_reader.h"

namespace {

const std::string boundary = "--boundary_ooXX";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "multipart_reader fuzz: %s\n", what);
  std::abort();
}

struct reading_t {
  std::vector<std::string> parts;  // "name\0file name"
  std::vector<std::string> bytes;
  bool fed = true;
  bool finished = false;
  std::string error;
};

reading_t read_body(const std::string& body, std::uint32_t seed) {
  reading_t out;
  receiver::multipart_reader_t reader(
      boundary,
      [&](const std::string& name, const std::string& file_name) {
        out.parts.push_back(name + std::string(1, '\0') + file_name);
        out.bytes.emplace_back();
        // A part named "stop" stops the reading, as the upload handler does on a failed write.
        return name != "stop";
      },
      [&](const char* data, std::size_t size) {
        if (out.bytes.empty()) fail("bytes before any part");
        if (size == 0) fail("an empty piece of a part");
        out.bytes.back().append(data, size);
        return true;
      });
  std::size_t at = 0;
  while (at < body.size() && out.fed) {
    std::size_t size = body.size() - at;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      size = std::min<std::size_t>(size, 1 + (seed >> 16) % ((seed & 1) ? 7 : 4096));
    }
    out.fed = reader.feed(body.data() + at, size);
    at += size;
  }
  out.finished = reader.finished();
  out.error = reader.error();
  if (out.fed != out.error.empty()) fail("the feed's result and the error disagree");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const reading_t whole = read_body(body, 0);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed * 31 + data[i];
  const reading_t pieces = read_body(body, seed | 1);
  if (whole.parts != pieces.parts) fail("the parts differ between the readings");
  if (whole.bytes != pieces.bytes) fail("a part's bytes differ between the readings");
  if (whole.finished != pieces.finished) fail("the end differs between the readings");
  if (whole.error != pieces.error) fail("the error differs between the readings");
  if (whole.finished && !whole.error.empty()) fail("finished with an error");
  std::size_t total = 0;
  for (const std::string& bytes : whole.bytes) {
    if (bytes.find("\r\n--" + boundary) != std::string::npos) fail("a part holds the delimiter");
    total += bytes.size();
  }
  if (total > size) fail("more bytes out than in");
  return 0;
}
