// Fuzz target for the compressor. Input layout:
//   byte 0   the level, 1 + byte % 8
//   byte 1   low 4 bits: how read_input hands out the input (0: as much as asked, else pieces of 1 to 15
//            bytes, cycled with a long one); high 4 bits: r, the payload is repeated 64 r times (each copy
//            followed by its number) so that short inputs also reach the window slides
//   rest     the payload
// Every input must give a stream that zlib inflates back to the input, the size deflate_run returns must be
// the bytes written, no consistency check may fail, and neither the way the input arrives nor a state that
// compressed another input first (the payload reversed, at another level) may change a bit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/deflate/support/compress_run.h"
#include "tests/deflate/support/zlib_inflate.h"
#include "zip/deflate/deflate.h"

namespace {

[[noreturn]] void fail(const char* what, int level, std::size_t size) {
  std::fprintf(stderr, "deflate fuzz: %s (level %d, %zu input bytes)\n", what, level, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 8;
  const unsigned pieces = data[1] & 0x0F;
  const unsigned repeat = data[1] >> 4;

  deflate_test::bytes_t input(data + 2, data + size);
  if (repeat != 0) {
    const deflate_test::bytes_t payload = input;
    for (unsigned i = 1; i < 64 * repeat; ++i) {
      input.insert(input.end(), payload.begin(), payload.end());
      input.push_back(static_cast<unsigned char>(i));
    }
  }

  deflate_test::run_options_t options;
  options.level = level;
  const deflate_test::run_result_t run = deflate_test::compress(input, options);
  if (run.error_text != nullptr) fail(run.error_text, level, input.size());
  if (run.returned != run.stream.size())
    fail("returned size differs from the bytes written", level, input.size());
  if (run.oversize_handout || run.foreign_pointer) fail("bad write_output call", level, input.size());

  deflate_test::bytes_t back;
  std::string error;
  if (!deflate_test::zlib_inflate_raw(run.stream, back, error)) fail(error.c_str(), level, input.size());
  if (back != input) fail("round trip differs", level, input.size());

  // One state, first another stream (whose bytes stay behind in the window), then this one again.
  {
    const auto state = deflater::deflate_new();
    deflate_test::run_options_t other = options;
    other.level = 1 + (level + 3) % 8;
    other.state = state.get();
    const deflate_test::bytes_t reversed(input.rbegin(), input.rend());
    deflate_test::compress(reversed, other);
    deflate_test::run_options_t again = options;
    again.state = state.get();
    const deflate_test::run_result_t reused = deflate_test::compress(input, again);
    if (reused.stream != run.stream || reused.error_text != nullptr)
      fail("a used state gives another stream", level, input.size());
  }

  if (pieces != 0) {
    options.read_pieces = {pieces, 1, 4093, pieces + 1u};
    options.end_with_ffffffff = (pieces & 1) != 0;
    const deflate_test::run_result_t split = deflate_test::compress(input, options);
    if (split.stream != run.stream) fail("stream depends on how the input arrives", level, input.size());
    if (split.reads_after_end != 0) fail("read after the end of input", level, input.size());
  }
  return 0;
}
