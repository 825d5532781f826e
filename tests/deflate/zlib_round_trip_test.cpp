// Round trips checked by zlib, an inflater nobody here wrote: every stream must inflate back to its input,
// on every level and however the input arrives. The test decoder must agree with zlib on the same streams.
#include <gtest/gtest.h>

#include <string>

#include "tests/deflate/support/compress_run.h"
#include "tests/deflate/support/inflate_trace.h"
#include "tests/deflate/support/zlib_inflate.h"

namespace deflate_test {
namespace {

struct named_input_t {
  std::string name;
  bytes_t bytes;
};

std::vector<named_input_t> inputs() {
  std::vector<named_input_t> v;
  v.push_back({"empty", {}});
  v.push_back({"one byte", {0x00}});
  v.push_back({"two bytes", {0x41, 0x41}});
  v.push_back({"three equal bytes", bytes_t(3, 7)});
  v.push_back({"run 1000", bytes_t(1000, 'a')});
  v.push_back({"run 300000", bytes_t(300000, 0)});
  v.push_back({"random 250000", random_bytes(250000, 21)});
  v.push_back({"log text 1300000", log_text(1300000, 22)});
  v.push_back({"binary 700000", binary_data(700000, 23)});
  v.push_back({"no matches 65536", unmatchable_bytes(65536, 1)});
  bytes_t two_runs(40000, 'x');
  two_runs.insert(two_runs.end(), 40000, 'y');
  v.push_back({"two runs", two_runs});
  // Lengths around the slide point and the window size.
  for (std::size_t n : {65273u, 65274u, 65275u, 65276u, 65535u, 65536u, 65537u, 98042u, 98043u}) {
    v.push_back({"text " + std::to_string(n), log_text(n, n)});
  }
  return v;
}

TEST(DeflateZlib, RoundTripEveryLevel) {
  for (const named_input_t& in : inputs()) {
    for (int level = 1; level <= 8; ++level) {
      for (bool pieces : {false, true}) {
        SCOPED_TRACE(in.name + ", level " + std::to_string(level) + (pieces ? ", odd pieces" : ""));
        run_options_t o;
        o.level = level;
        if (pieces) o.read_pieces = {7, 1, 300, 2, 4099};
        const run_result_t run = compress(in.bytes, o);
        EXPECT_EQ(run.error_text, nullptr) << run.error_text;
        EXPECT_EQ(run.returned, run.stream.size());

        bytes_t back;
        std::string error;
        ASSERT_TRUE(zlib_inflate_raw(run.stream, back, error)) << error;
        ASSERT_TRUE(back == in.bytes);
      }
    }
  }
}

TEST(DeflateZlib, TestDecoderAgreesWithZlib) {
  for (const named_input_t& in : inputs()) {
    const run_result_t run = compress(in.bytes, at_level(8));
    bytes_t back;
    std::string error;
    ASSERT_TRUE(zlib_inflate_raw(run.stream, back, error)) << error;
    const inflate_result_t t = inflate_trace(run.stream, false);
    ASSERT_TRUE(t.ok) << in.name << ": " << t.error;
    EXPECT_TRUE(t.data == back) << in.name;
  }
  // And both refuse a damaged stream: a dynamic block's header with an over-full code-length code.
  const bytes_t bad = {0x05, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
  bytes_t back;
  std::string error;
  EXPECT_FALSE(zlib_inflate_raw(bad, back, error));
  EXPECT_FALSE(inflate_trace(bad).ok);
}

}  // namespace
}  // namespace deflate_test
