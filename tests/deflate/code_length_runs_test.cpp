// The code-length runs of a dynamic header are found from each tree's list of used symbols rather than by
// visiting every length of the alphabet. Random length sequences (long and short runs of zeros and of one
// length, lone lengths, used symbols at both ends of the alphabet) must give exactly the symbols and extra
// values that a walk over the single lengths gives; the walk below is that plain form, written from the
// format's rules for the code-length alphabet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/deflate/support/sample_data.h"
#include "zip/deflate/deflate_internal.h"

namespace deflate_test {
namespace {

// (symbol, extra value) pairs, packed as the compressor records them: symbol in the low 5 bits.
std::vector<std::uint16_t> plain_walk(const std::vector<int>& lengths) {
  std::vector<std::uint16_t> out;
  auto sink = [&out](int symbol, int extra) {
    out.push_back(static_cast<std::uint16_t>(symbol | extra << 5));
  };
  const int last = static_cast<int>(lengths.size()) - 1;
  int prev = -1;
  int run = 0;
  int max_run = lengths[0] == 0 ? 138 : 7;
  int min_run = lengths[0] == 0 ? 3 : 4;
  for (int n = 0; n <= last; ++n) {
    const int cur = lengths[n];
    const int next = n < last ? lengths[n + 1] : -1;
    if (++run < max_run && cur == next) continue;
    if (run < min_run) {
      for (int i = 0; i < run; ++i) sink(cur, 0);
    } else if (cur != 0) {
      if (cur != prev) {
        sink(cur, 0);
        --run;
      }
      sink(16, run - 3);
    } else if (run <= 10) {
      sink(17, run - 3);
    } else {
      sink(18, run - 11);
    }
    run = 0;
    prev = cur;
    if (next == 0) {
      max_run = 138, min_run = 3;
    } else if (cur == next) {
      max_run = 6, min_run = 3;
    } else {
      max_run = 7, min_run = 4;
    }
  }
  return out;
}

// Lengths 0..last as runs of random lengths and values; the last symbol is always used.
std::vector<int> random_lengths(sample_rng& rng, int symbols) {
  const int size = 1 + static_cast<int>(rng.below(static_cast<std::uint32_t>(symbols)));
  std::vector<int> lengths;
  int value = 0;
  while (static_cast<int>(lengths.size()) < size) {
    const std::uint32_t kind = rng.below(4);
    if (kind == 0) value = 0;
    if (kind == 1) value = 1 + static_cast<int>(rng.below(15));
    // kind 2 and 3: the value of the run before once more
    const std::uint32_t run = rng.below(3) == 0 ? 1 + rng.below(160) : 1 + rng.below(9);
    for (std::uint32_t i = 0; i < run && static_cast<int>(lengths.size()) < size; ++i)
      lengths.push_back(value);
  }
  if (lengths.back() == 0) lengths.back() = 1 + static_cast<int>(rng.below(15));
  return lengths;
}

TEST(code_length_runs_test, RunsFromTheUsedSymbolsEqualTheWalkOverEveryLength) {
  auto state = deflater::deflate_new();
  sample_rng rng(4242);
  for (int round = 0; round < 20000; ++round) {
    deflater::tree_desc_t* desc = round % 2 == 0 ? &state->lit_desc : &state->dist_desc;
    const std::vector<int> lengths = random_lengths(rng, desc->symbols);
    desc->used_count = 0;
    for (int n = 0; n < static_cast<int>(lengths.size()); ++n) {
      desc->tree[n].bits = static_cast<std::uint16_t>(lengths[n]);
      if (lengths[n] != 0) desc->used[desc->used_count++] = static_cast<std::uint16_t>(n);
    }
    desc->last_used = static_cast<int>(lengths.size()) - 1;
    state->codelen_sym_count = 0;
    deflater::count_codelen_runs(state.get(), desc);

    const std::vector<std::uint16_t> got(state->codelen_syms, state->codelen_syms + state->codelen_sym_count);
    ASSERT_EQ(got, plain_walk(lengths)) << "round " << round << ", " << lengths.size() << " lengths";
    ASSERT_EQ(state->error_text, nullptr);
    for (int n = 0; n < static_cast<int>(lengths.size()); ++n) desc->tree[n].bits = 0;
  }
}

}  // namespace
}  // namespace deflate_test
