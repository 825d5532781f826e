// How bytes enter and leave the compressor: read_input in odd pieces, write_output chunking and refusal, the
// bit accounting, the level set-up, and round trips over every level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/deflate/support/compress_run.h"
#include "tests/deflate/support/inflate_trace.h"
#include "zip/deflate/deflate_internal.h"

namespace deflate_test {
namespace {

struct named_input_t {
  const char* name;
  bytes_t bytes;
};

const std::vector<named_input_t>& corpus() {
  static const std::vector<named_input_t> inputs = [] {
    std::vector<named_input_t> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0x41}});
    v.push_back({"two bytes", {0x00, 0xFF}});
    v.push_back({"run 70000", bytes_t(70000, 0xAA)});
    v.push_back({"random 230000", random_bytes(230000, 11)});
    v.push_back({"log text 1100000", log_text(1100000, 5)});
    v.push_back({"binary 400000", binary_data(400000, 9)});
    bytes_t mixed = log_text(90000, 1);
    const bytes_t noise = random_bytes(70000, 2);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const bytes_t more = binary_data(90000, 3);
    mixed.insert(mixed.end(), more.begin(), more.end());
    v.push_back({"mixed", mixed});
    return v;
  }();
  return inputs;
}

// write_output sees full buffers, except for the flush before a stored block's length bytes, those four
// bytes, the stored bytes themselves (from the window), and the final flush.
void expect_chunk_pattern(const run_result_t& run, std::uint32_t out_size) {
  std::vector<chunk_t> c;
  for (const chunk_t& k : run.chunks) {
    if (k.size != 0) c.push_back(k);
  }
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!c[i].from_buffer) {
      ASSERT_TRUE(i >= 1 && c[i - 1].from_buffer && c[i - 1].size == 4) << "stored bytes at call " << i;
      continue;
    }
    if (c[i].size == out_size || i + 1 == c.size()) continue;
    const bool length_bytes = c[i].size == 4 && i + 1 < c.size() && !c[i + 1].from_buffer;
    const bool before_stored = i + 2 < c.size() && c[i + 1].size == 4 && !c[i + 2].from_buffer;
    EXPECT_TRUE(length_bytes || before_stored) << "short chunk of " << c[i].size << " at call " << i;
  }
}

TEST(DeflateOutput, RoundTripAccountingAndChunks) {
  for (const named_input_t& in : corpus()) {
    for (int level = 1; level <= 8; ++level) {
      SCOPED_TRACE(std::string(in.name) + ", level " + std::to_string(level));
      const run_result_t run = compress(in.bytes, at_level(level));
      EXPECT_EQ(run.error_text, nullptr) << run.error_text;
      EXPECT_FALSE(run.oversize_handout);
      EXPECT_FALSE(run.foreign_pointer);
      EXPECT_EQ(run.returned, run.stream.size());
      EXPECT_EQ(run.bits_sent, 8 * run.returned);
      expect_chunk_pattern(run, 16384);

      const inflate_result_t t = inflate_trace(run.stream, false);
      ASSERT_TRUE(t.ok) << t.error;
      ASSERT_TRUE(t.data == in.bytes);
      EXPECT_EQ((t.bits_used + 7) / 8, run.stream.size());
    }
  }
}

// The block accounting is compared with the bits really sent after every block; a run whose count is
// off by one bit from the start reports it.
TEST(DeflateOutput, AccountingMismatchIsReported) {
  struct sink_t {
    bytes_t bytes;
  } sink;
  unsigned char buffer[16384];
  auto state = deflater::deflate_new();
  const auto read_input = [](deflater::deflate_state_t*, unsigned char* b, std::uint32_t) -> std::uint32_t {
    static int calls = 0;
    if (calls++ % 2 != 0) return 0;
    std::memset(b, 'q', 100);
    return 100;
  };
  const auto write_output = [](void* owner, const unsigned char* b, std::uint32_t* count) {
    auto* s = static_cast<sink_t*>(owner);
    s->bytes.insert(s->bytes.end(), b, b + *count);
    *count = 0;
  };
  deflater::deflate_start(state.get(), 8, {&sink, read_input, write_output, buffer, sizeof buffer});
  state->bits_sent = 1;
  deflater::deflate_run(state.get());
  ASSERT_NE(state->error_text, nullptr);
  EXPECT_STREQ(state->error_text, "bad compressed size");
}

// However the input arrives, the stream is the same; the end is reported once, as 0 or as 0xFFFFFFFF, and
// a read never offers less than 2 bytes of room.
TEST(DeflateOutput, InputInOddPieces) {
  const bytes_t input = [] {
    bytes_t b = log_text(150000, 8);
    const bytes_t r = random_bytes(80000, 4);
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }();
  for (int level : {1, 3, 8}) {
    const run_result_t whole = compress(input, at_level(level));
    ASSERT_EQ(whole.error_text, nullptr);
    const std::vector<std::vector<std::uint32_t>> piece_sets = {
        {1}, {2, 3, 5, 7, 11, 13}, {261, 1, 4093}, {32769}};
    for (const auto& pieces : piece_sets) {
      for (bool ffff : {false, true}) {
        run_options_t o;
        o.level = level;
        o.read_pieces = pieces;
        o.end_with_ffffffff = ffff;
        const run_result_t run = compress(input, o);
        SCOPED_TRACE("level " + std::to_string(level) + " first piece " + std::to_string(pieces[0]));
        EXPECT_EQ(run.error_text, nullptr);
        EXPECT_TRUE(run.stream == whole.stream);
        EXPECT_EQ(run.reads_after_end, 0);
        EXPECT_GE(run.smallest_request, 2u);
      }
    }
  }
}

TEST(DeflateOutput, PackLevel) {
  const bytes_t input = log_text(5000, 1);
  for (int level = 1; level <= 8; ++level) {
    const run_result_t run = compress(input, at_level(level));
    EXPECT_EQ(run.error_text, nullptr) << "level " << level;
  }
  for (int level : {0, 9, -1, 100}) {
    const run_result_t run = compress(input, at_level(level));
    ASSERT_NE(run.error_text, nullptr);
    EXPECT_STREQ(run.error_text, "bad pack level") << "level " << level;
    const inflate_result_t t = inflate_trace(run.stream, false);  // still a whole stream
    EXPECT_TRUE(t.ok && t.data == input) << "level " << level;
  }
}

// A write_output that leaves the count unchanged could not write: the run reports it, goes on to the end,
// and never hands out more from the output buffer than it holds, also after a refused stored block.
TEST(DeflateOutput, RefusedWrites) {
  const bytes_t stored_input = random_bytes(100000, 5);  // stored blocks
  const bytes_t coded_input = log_text(200000, 6);       // full buffers
  struct row_t {
    const bytes_t* input;
    long from, until;
  };
  std::vector<row_t> rows;
  for (const bytes_t* in : {&stored_input, &coded_input}) {
    const run_result_t ok = compress(*in);
    long calls = 0;
    for (const chunk_t& c : ok.chunks) calls += c.size != 0;
    for (long k = 0; k < calls; ++k) {
      rows.push_back({in, k, -1});     // refuses from call k on
      rows.push_back({in, k, k + 1});  // refuses call k only
    }
  }
  for (const row_t& row : rows) {
    run_options_t o;
    o.refuse_from_call = row.from;
    o.refuse_until_call = row.until;
    const run_result_t run = compress(*row.input, o);
    SCOPED_TRACE("refused from call " + std::to_string(row.from) + " until " + std::to_string(row.until));
    ASSERT_NE(run.error_text, nullptr);
    EXPECT_STREQ(run.error_text, "write_output failed");
    EXPECT_FALSE(run.oversize_handout);
    EXPECT_FALSE(run.foreign_pointer);
  }
}

// A slide right at the end of input: the slide comes when the coding position reaches 65274, fewer than
// three bytes remain, and the last three-byte string inserted (at length - 3) repeats the string at
// 65274 - 32768, where the slide puts the coding position. The candidate the parse holds must move with
// the window, or the search after the slide would see it at the coding position itself (a chain candidate not
// before it).
TEST(DeflateOutput, SlideWithinTwoBytesOfTheEnd) {
  auto hash3 = [](const bytes_t& b, std::size_t p) {
    return ((b[p] << 10) ^ (b[p + 1] << 5) ^ b[p + 2]) & 0x7FFF;
  };
  for (std::size_t length : {65275u, 65276u}) {
    const std::size_t last_insert = length - 3;
    const std::size_t source = 65274 - 32768;
    // A seed whose random bytes give no other position between source and last_insert the same hash, so
    // that source is the chain head at last_insert.
    bytes_t input;
    for (std::uint64_t seed = 1;; ++seed) {
      input = random_bytes(length, seed);
      std::memcpy(&input[last_insert], &input[source], 3);
      bool alone = true;
      for (std::size_t p = source + 1; p < last_insert && alone; ++p)
        alone = hash3(input, p) != hash3(input, source);
      if (alone) break;
    }
    for (int level : {1, 3, 4, 8}) {
      SCOPED_TRACE("length " + std::to_string(length) + " level " + std::to_string(level));
      const run_result_t run = compress(input, at_level(level));
      EXPECT_EQ(run.error_text, nullptr) << run.error_text;
      const inflate_result_t t = inflate_trace(run.stream, false);
      EXPECT_TRUE(t.ok && t.data == input);
    }
  }
}

// A smaller output buffer changes only how the bytes are handed out. The symbol writer stores whole units
// ahead while 8 bytes of room are left and goes unit by unit near the end, so the buffers range from one that
// never has that room to one whose end falls at changing places within the blocks.
TEST(DeflateOutput, SmallOutputBuffer) {
  const bytes_t inputs[] = {binary_data(120000, 12), log_text(1024, 13), log_text(30000, 14)};
  for (const bytes_t& input : inputs) {
    const run_result_t normal = compress(input);
    for (std::uint32_t out_size : {4u, 8u, 10u, 64u, 1002u}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes, buffer of " + std::to_string(out_size));
      run_options_t o;
      o.out_size = out_size;
      const run_result_t small = compress(input, o);
      EXPECT_EQ(small.error_text, nullptr);
      EXPECT_TRUE(small.stream == normal.stream);
      expect_chunk_pattern(small, out_size);
    }
  }
}

}  // namespace
}  // namespace deflate_test
