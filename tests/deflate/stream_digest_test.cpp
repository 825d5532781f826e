// The compressor's output is fixed bit for bit: block boundaries, block types, tree shapes and code lengths
// all follow from the input alone. This table holds the SHA-256 of the streams produced for the benchmark
// corpora, taken from the plain reference implementation before any speed work; every later change to
// the match finder, the trees or the bit writer must reproduce them exactly, on both systems.
//
// Should a digest ever differ, the failure message shows the new row to compare with the old one; a
// change of the table itself means the compressor's decisions changed, which is not allowed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/deflate/support/compress_run.h"
#include "tests/deflate/support/corpora.h"
#include "tests/deflate/support/sha256.h"
#include "zip/deflate/deflate.h"

namespace deflate_test {
namespace {

struct digest_row_t {
  const char* corpus;
  int level;
  std::vector<std::uint32_t> read_pieces;  // empty: input as fast as asked
  std::uint32_t compressed_size;
  const char* sha256;
};

// clang-format off
const digest_row_t digest_table[] = {
    {"log_text", 8, {}, 1615372, "6f5d2c24c05c3c9a133d7eca5bd75e85b5d906ff7c422553e1f1f00a66557421"},
    {"binary", 8, {}, 2429740, "05fca53257c0ed7a66ea922e491384dbabfc5c8ab1a96104269b291eb28c1d7a"},
    {"random", 8, {}, 8389888, "447f817235556c8b1dcfcd183f98661f91e2fe21b164a203a761e1bb3c714c2a"},
    {"repetitive", 8, {}, 48799, "d18e496ca4b531c32cce588a7ee18a4d354cf2c1fd0c23d63fc84dafa0740a8d"},
    {"log_text", 8, {4093, 17}, 1615372, "6f5d2c24c05c3c9a133d7eca5bd75e85b5d906ff7c422553e1f1f00a66557421"},
    {"log_text", 6, {}, 1674921, "1f105abdcdcb651d429c8a2ae6ca242e78746e1be37f171457c0002724cf3497"},
    {"binary", 6, {}, 2453218, "80a86015cd87da9c86dc1d3d9f5a0363a08c73992f825824ff2e02c7eaae7bf8"},
    {"repetitive", 6, {}, 50208, "b7d2bf1d1c163439256c9915173c5ccbe8d341c825b4b5877ba6de829f0257f2"},
    {"log_text", 1, {}, 2057902, "ab6090744a24e5c00c29d7489204cefaf9e98766a03956abb335f3a33a7bd89f"},
    {"binary", 1, {}, 2643985, "02b140bd8beac464fe26bdb9530e2cd1e52f285248911f66f29276a02f800134"},
    {"repetitive", 1, {}, 180472, "77c39a75048aa19b0ca455fdf4889a16a78690ead5b845e00231b4c53f1b1e48"},
};
// clang-format on

const bytes_t& corpus_bytes(const std::string& name) {
  static std::vector<std::pair<std::string, bytes_t>> made;
  for (const auto& m : made) {
    if (m.first == name) return m.second;
  }
  for (const corpus_t& c : benchmark_corpora()) {
    if (name == c.name) {
      made.emplace_back(name, c.make(corpus_size, corpus_seed));
      return made.back().second;
    }
  }
  ADD_FAILURE() << "no corpus " << name;
  static const bytes_t none;
  return none;
}

TEST(stream_digest_test, StreamsOfTheBenchmarkCorporaAreUnchanged) {
  for (const digest_row_t& row : digest_table) {
    run_options_t options = at_level(row.level);
    options.read_pieces = row.read_pieces;
    const run_result_t r = compress(corpus_bytes(row.corpus), options);
    const std::string digest = sha256_hex(r.stream.data(), r.stream.size());
    std::string pieces;
    for (std::uint32_t p : row.read_pieces) pieces += (pieces.empty() ? "" : ", ") + std::to_string(p);

    SCOPED_TRACE(std::string("now: {\"") + row.corpus + "\", " + std::to_string(row.level) + ", {" + pieces +
                 "}, " + std::to_string(r.stream.size()) + ", \"" + digest + "\"},");
    EXPECT_EQ(r.error_text, nullptr);
    EXPECT_EQ(r.returned, r.stream.size());
    EXPECT_EQ(r.stream.size(), row.compressed_size);
    EXPECT_EQ(digest, row.sha256);
  }
}

// Many small streams through one state, as an archive of small files is written: the coding of a short
// block (small trees, few symbols, most of the alphabet unused, tiny distance trees) is where the streams of
// the large corpora above say little. Each set's streams are hashed one after another. Taken from the
// compressor whose large streams match the table above, before the speed work on short blocks.
struct small_set_t {
  const char* name;
  std::uint32_t compressed_size;  // all streams together
  const char* sha256;
};

// The inputs of each set: "files_1k" the 1 KiB log files of the benchmark (level 8); "mixed" sizes from
// 1 byte to 20 KB of every sample kind at every level.
std::vector<std::pair<int, bytes_t>> small_set_inputs(const std::string& name) {
  std::vector<std::pair<int, bytes_t>> inputs;
  if (name == "files_1k") {
    for (std::uint64_t i = 0; i < 1000; ++i) inputs.emplace_back(8, log_text(1024, 9000 + i));
    return inputs;
  }
  sample_rng rng(77);
  for (std::uint64_t i = 0; i < 400; ++i) {
    const std::size_t size = 1 + (i % 3 == 0 ? rng.below(20000) : rng.below(2000));
    const int level = 1 + static_cast<int>(i % 8);
    const std::uint64_t seed = 500 + i;
    switch (i % 5) {
      case 0:
        inputs.emplace_back(level, log_text(size, seed));
        break;
      case 1:
        inputs.emplace_back(level, binary_data(size, seed));
        break;
      case 2:
        inputs.emplace_back(level, random_bytes(size, seed));
        break;
      case 3:
        inputs.emplace_back(level, repetitive_bytes(size, seed));
        break;
      default:
        inputs.emplace_back(level, unmatchable_bytes(size, seed));
        break;
    }
  }
  return inputs;
}

// clang-format off
const small_set_t small_sets[] = {
    {"files_1k", 430723, "0486bcf5f40bdd9ea495a1d4229c339dcc9d88c769e21af23f124a44212db565"},
    {"mixed", 862293, "20769fd721902ae97060a7977022623605bed5c4c4c05563c887408579fd48a1"},
};
// clang-format on

TEST(stream_digest_test, SmallStreamsThroughOneStateAreUnchanged) {
  auto state = deflater::deflate_new();
  for (const small_set_t& set : small_sets) {
    bytes_t all;
    for (const auto& [level, input] : small_set_inputs(set.name)) {
      run_options_t options = at_level(level);
      options.state = state.get();
      const run_result_t r = compress(input, options);
      EXPECT_EQ(r.error_text, nullptr);
      EXPECT_EQ(r.returned, r.stream.size());
      all.insert(all.end(), r.stream.begin(), r.stream.end());
    }
    const std::string digest = sha256_hex(all.data(), all.size());
    SCOPED_TRACE(std::string("now: {\"") + set.name + "\", " + std::to_string(all.size()) + ", \"" + digest +
                 "\"},");
    EXPECT_EQ(all.size(), set.compressed_size);
    EXPECT_EQ(digest, set.sha256);
  }
}

// The digest function itself, on the standard's own examples, so that a table mismatch means the streams.
TEST(stream_digest_test, Sha256KnownAnswers) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(two_blocks.data()), two_blocks.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(million.data()), million.size()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace deflate_test
