// The exact streams that the parse and the block choice produce, read back with the test decoder: block
// types and boundaries, which symbols were sent, and what never happens (a stored block whose start slid
// out of the window).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/deflate/support/compress_run.h"
#include "tests/deflate/support/inflate_trace.h"
#include "zip/deflate/deflate_internal.h"

namespace deflate_test {
namespace {

bytes_t text_bytes(const std::string& s) {
  return bytes_t(s.begin(), s.end());
}

// Compresses, requires a clean run and an exact round trip, and returns the decoded trace.
inflate_result_t compress_and_trace(const bytes_t& input, int level) {
  const run_result_t run = compress(input, at_level(level));
  EXPECT_EQ(run.error_text, nullptr) << run.error_text;
  EXPECT_EQ(run.returned, run.stream.size());
  inflate_result_t trace = inflate_trace(run.stream);
  EXPECT_TRUE(trace.ok) << trace.error;
  EXPECT_TRUE(trace.data == input);
  return trace;
}

std::size_t count_matches(const inflate_result_t& t) {
  std::size_t n = 0;
  for (const auto& s : t.symbols) n += s.length != 0;
  return n;
}

TEST(DeflateStreamShape, EmptyInputIsOneFixedEndOfBlock) {
  for (int level = 1; level <= 8; ++level) {
    const run_result_t run = compress({}, at_level(level));
    EXPECT_EQ(run.error_text, nullptr);
    EXPECT_EQ(run.returned, 2u);
    EXPECT_EQ(run.stream, (bytes_t{0x03, 0x00})) << "level " << level;
  }
}

TEST(DeflateStreamShape, OneOrTwoBytesAreLiterals) {
  for (const bytes_t& input : {bytes_t{'a'}, bytes_t{'a', 'a'}, bytes_t{0xFF, 0x00}}) {
    for (int level : {1, 8}) {
      const inflate_result_t t = compress_and_trace(input, level);
      ASSERT_EQ(t.blocks.size(), 1u);
      EXPECT_EQ(t.blocks[0].type, BLOCK_FIXED);
      EXPECT_EQ(t.blocks[0].literals, input.size());
      EXPECT_EQ(t.blocks[0].matches, 0u);
    }
  }
}

// Position 0 is never a match source: a run starts with two literals, then copies at distance 1, and the
// longest copies go out as symbol 285 (not 284 with extra value 31).
TEST(DeflateStreamShape, RunOfEqualBytesAtLevel8) {
  const inflate_result_t t = compress_and_trace(bytes_t(1000, 'z'), 8);
  ASSERT_GE(t.symbols.size(), 3u);
  EXPECT_EQ(t.symbols[0].length, 0);
  EXPECT_EQ(t.symbols[1].length, 0);
  std::size_t covered = 2;
  for (std::size_t i = 2; i < t.symbols.size(); ++i) {
    EXPECT_EQ(t.symbols[i].distance, 1) << "symbol " << i;
    EXPECT_GE(t.symbols[i].length, 3);
    if (t.symbols[i].length == 258) {
      EXPECT_EQ(t.symbols[i].code, 285);
    }
    covered += static_cast<std::size_t>(t.symbols[i].length);
  }
  EXPECT_EQ(covered, 1000u);
  EXPECT_EQ(t.symbols[2].length, 258);  // 998 bytes: 258, 258, 258, 224
}

// "@XYZ" + filler + "XYZ!": the filler repeats no three bytes and shares none with "XYZ", so the second
// "XYZ" can only be a three-byte match back to position 1. Farther than 4096 bytes the lazy levels leave
// it as literals; the greedy levels take it.
TEST(DeflateStreamShape, ThreeByteMatchTooFarBack) {
  struct row_t {
    std::size_t filler;
    int level;
    bool match;
  };
  const row_t rows[] = {{5000, 8, false}, {5000, 4, false}, {5000, 1, true}, {5000, 3, true},
                        {4000, 8, true},  {4093, 8, true},  {4094, 8, false}};
  for (const row_t& row : rows) {
    bytes_t input = text_bytes("@XYZ");
    const bytes_t filler = counter_bytes(row.filler);
    input.insert(input.end(), filler.begin(), filler.end());
    const std::size_t second = input.size();
    const bytes_t tail = text_bytes("XYZ!");
    input.insert(input.end(), tail.begin(), tail.end());

    const inflate_result_t t = compress_and_trace(input, row.level);
    SCOPED_TRACE("filler " + std::to_string(row.filler) + " level " + std::to_string(row.level));
    ASSERT_EQ(count_matches(t), row.match ? 1u : 0u);
    if (row.match) {
      for (const auto& s : t.symbols) {
        if (s.length == 0) continue;
        EXPECT_EQ(s.length, 3);
        EXPECT_EQ(static_cast<std::size_t>(s.distance), second - 1);
      }
    }
  }
}

// Equal estimates in whole bytes go to the fixed codes: this block costs 222 bits with its own codes and
// 223 with the fixed ones, 29 bytes either way once the header bits are added.
TEST(DeflateStreamShape, EqualEstimatesGiveFixedBlock) {
  const bytes_t input = text_bytes("ghhgfbfkcciehcdfcacchbkhbhk");

  const inflate_result_t t = compress_and_trace(input, 8);
  ASSERT_EQ(t.blocks.size(), 1u);
  EXPECT_EQ(t.blocks[0].type, BLOCK_FIXED);
  const std::size_t fixed_bits = t.blocks[0].bit_end - t.blocks[0].bit_begin;

  // Write the same block with dynamic codes through the encoder's own pieces and measure it.
  struct sink_t {
    bytes_t bytes;
  } sink;
  unsigned char buffer[64];
  auto state = deflater::deflate_new();
  state->owner = &sink;
  state->pack_level = 8;
  state->write_output = [](void* owner, const unsigned char* b, std::uint32_t* count) {
    auto* s = static_cast<sink_t*>(owner);
    s->bytes.insert(s->bytes.end(), b, b + *count);
    *count = 0;
  };
  state->out_buffer = buffer;
  state->out_size = sizeof buffer;
  for (unsigned char c : input) deflater::ct_tally(state.get(), 0, c);
  deflater::build_code_tree(state.get(), &state->lit_desc);
  deflater::build_code_tree(state.get(), &state->dist_desc);
  const int n = deflater::build_codelen_tree(state.get());
  deflater::put_bits(state.get(), 5, 3);
  deflater::put_tree_header(state.get(), state->lit_desc.last_used + 1, state->dist_desc.last_used + 1,
                            n + 1);
  deflater::emit_symbols(state.get(), state->lit_tree, state->dist_tree);
  deflater::align_output(state.get());
  ASSERT_EQ(state->error_text, nullptr);

  const inflate_result_t dynamic = inflate_trace(sink.bytes);
  ASSERT_TRUE(dynamic.ok) << dynamic.error;
  ASSERT_TRUE(dynamic.data == input);
  ASSERT_EQ(dynamic.blocks[0].type, BLOCK_DYNAMIC);
  const std::size_t dynamic_bits = dynamic.blocks[0].bit_end - dynamic.blocks[0].bit_begin;
  EXPECT_LT(dynamic_bits, fixed_bits);                      // fewer bits ...
  EXPECT_EQ((dynamic_bits + 7) / 8, (fixed_bits + 7) / 8);  // ... but the same bytes
}

// A block is stored when its bytes plus the four length bytes are no more than the coded size: 15 distinct
// literals of 9 bits fill 3 + 135 + 7 bits = 19 bytes = 15 + 4; 14 of them fill 17 bytes < 18.
TEST(DeflateStreamShape, StoredWhenNoLargerThanCoded) {
  for (int count : {14, 15}) {
    bytes_t input;
    for (int i = 0; i < count; ++i) input.push_back(static_cast<unsigned char>(150 + 7 * i));
    const inflate_result_t t = compress_and_trace(input, 8);
    ASSERT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.blocks[0].type, count == 15 ? BLOCK_STORED : BLOCK_FIXED) << count;
  }
}

// Input that never matches, 65536 bytes: the first block (32767 literals) is stored; the second begins at
// window position 32767, so the slide at the end of the window moves its start out, and it must go out
// with codes although storing it would be smaller.
TEST(DeflateStreamShape, BlockThatLostItsStartIsNeverStored) {
  for (int level : {1, 8}) {
    const bytes_t input = unmatchable_bytes(65536, 1);
    const inflate_result_t t = compress_and_trace(input, level);
    ASSERT_EQ(t.blocks.size(), 3u);
    EXPECT_EQ(count_matches(t), 0u);
    EXPECT_EQ(t.blocks[0].type, BLOCK_STORED);
    EXPECT_EQ(t.blocks[0].data_end, 32767u);
    EXPECT_NE(t.blocks[1].type, BLOCK_STORED);
    EXPECT_EQ(t.blocks[1].data_begin, 32767u);
    EXPECT_EQ(t.blocks[1].data_end, 65534u);
    EXPECT_GT(t.blocks[1].bit_end - t.blocks[1].bit_begin, 8u * (32767 + 5));
    EXPECT_EQ(t.blocks[2].data_end, 65536u);
  }
}

// On random input (stored blocks, slides every 32 KiB), no stored block began before a slide that happened
// while it was open. Slide k comes when the coding position reaches 32768 (k - 1) + 65274; the block that
// holds it ends within one longest match after that.
TEST(DeflateStreamShape, StoredBlocksLieInTheWindow) {
  const bytes_t input = random_bytes(300000, 7);
  for (int level : {1, 8}) {
    const inflate_result_t t = compress_and_trace(input, level);
    std::size_t stored = 0;
    for (const block_info_t& b : t.blocks) {
      if (b.type != BLOCK_STORED) continue;
      ++stored;
      for (std::size_t k = 1; 32768 * (k - 1) + 65274 < b.data_end; ++k) {
        if (b.data_begin < 32768 * k) {
          EXPECT_LE(b.data_end, 32768 * (k - 1) + 65274 + 260) << "block from " << b.data_begin;
        }
      }
    }
    EXPECT_GE(stored, 8u);
  }
}

// A block ends at the symbol buffer's limit (32767 symbols), at the end of input, or, at levels 3 to 8,
// at a multiple of 4096 symbols when it compresses well. Both corpora show such early ends: the binary one
// at every level from 3 on, the log text at level 8.
TEST(DeflateStreamShape, BlockEnds) {
  struct corpus_t {
    const char* name;
    bytes_t bytes;
    int first_level_with_early_ends;
  };
  const corpus_t corpora[] = {{"log text", log_text(1200000, 3), 8}, {"binary", binary_data(1200000, 3), 3}};
  for (const corpus_t& corpus : corpora) {
    for (int level = 1; level <= 8; ++level) {
      SCOPED_TRACE(std::string(corpus.name) + ", level " + std::to_string(level));
      const inflate_result_t t = compress_and_trace(corpus.bytes, level);
      std::size_t early = 0;
      for (std::size_t i = 0; i + 1 < t.blocks.size(); ++i) {
        const block_info_t& b = t.blocks[i];
        ASSERT_NE(b.type, BLOCK_STORED);
        const std::size_t symbols = b.literals + b.matches;
        if (symbols == 32767) continue;
        ++early;
        EXPECT_GT(level, 2) << "block " << i << " of " << symbols << " symbols";
        EXPECT_EQ(symbols % 4096, 0u) << "block " << i;
      }
      if (level >= corpus.first_level_with_early_ends) {
        EXPECT_GT(early, 0u);
      }
    }
  }
}

// Literal frequencies 1, 2, 3, 5, 8, ... (with the end-of-block code's 1 in front, the Fibonacci numbers)
// make a Huffman tree 20 levels deep: the lengths are cut to 15 and the code must stay complete (the
// decoder rejects an incomplete or over-full code).
TEST(DeflateStreamShape, LongCodesAreLimitedTo15Bits) {
  struct sink_t {
    bytes_t bytes;
  } sink;
  unsigned char buffer[16384];
  auto state = deflater::deflate_new();
  state->owner = &sink;
  state->pack_level = 8;
  state->write_output = [](void* owner, const unsigned char* b, std::uint32_t* count) {
    auto* s = static_cast<sink_t*>(owner);
    s->bytes.insert(s->bytes.end(), b, b + *count);
    *count = 0;
  };
  state->out_buffer = buffer;
  state->out_size = sizeof buffer;

  bytes_t literals;
  std::size_t a = 1, b = 2;
  for (int symbol = 0; symbol < 20; ++symbol) {
    literals.insert(literals.end(), a, static_cast<unsigned char>('a' + symbol));
    const std::size_t next = a + b;
    a = b;
    b = next;
  }
  for (unsigned char c : literals) deflater::ct_tally(state.get(), 0, c);
  deflater::emit_block(state.get(), nullptr, static_cast<std::uint32_t>(literals.size()), true);
  EXPECT_EQ(state->error_text, nullptr);

  const inflate_result_t t = inflate_trace(sink.bytes, false);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_TRUE(t.data == literals);
  ASSERT_EQ(t.blocks[0].type, BLOCK_DYNAMIC);
  int longest = 0;
  for (int len : t.blocks[0].lit_lengths) longest = std::max(longest, len);
  EXPECT_EQ(longest, 15);
}

// A block without matches still describes distance codes 0 and 1, one bit each.
TEST(DeflateStreamShape, DynamicBlockWithoutMatches) {
  const inflate_result_t t = compress_and_trace(counter_bytes(4096), 8);
  ASSERT_EQ(t.blocks.size(), 1u);
  ASSERT_EQ(t.blocks[0].type, BLOCK_DYNAMIC);
  EXPECT_EQ(t.blocks[0].matches, 0u);
  EXPECT_EQ(t.blocks[0].hdist, 2);
  EXPECT_EQ(t.blocks[0].dist_lengths, (std::vector<int>{1, 1}));
}

// The input ends right after a block boundary: the last block holds only the end-of-block code. Here the
// 32767th symbol is a three-byte match that ends the input.
TEST(DeflateStreamShape, InputEndingOnBlockBoundary) {
  bytes_t input = counter_bytes(32766);
  input.insert(input.end(), input.begin() + 32000, input.begin() + 32003);
  for (int level : {1, 8}) {
    const inflate_result_t t = compress_and_trace(input, level);
    ASSERT_EQ(t.blocks.size(), 2u);
    EXPECT_EQ(t.blocks[0].literals + t.blocks[0].matches, 32767u);
    EXPECT_EQ(t.blocks[0].data_end, input.size());
    EXPECT_EQ(t.blocks[1].type, BLOCK_FIXED);
    EXPECT_EQ(t.blocks[1].bit_end - t.blocks[1].bit_begin, 10u);
  }
}

}  // namespace
}  // namespace deflate_test
