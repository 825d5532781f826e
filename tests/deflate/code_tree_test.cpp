// The Huffman build must give every symbol exactly the code length and code of the plain construction it
// replaces, tie-breaks included: among nodes of equal frequency and equal subtree height the heap's layout
// decides, so the heap has to be walked in the same order. The plain construction below is a binary min-heap
// sifted one level at a time, the removal record, the depths from it, the cut of lengths over the limit and
// the repayment by lengthening shorter codes, and canonical codes. Random frequency tables (small counts full
// of ties, skewed ones that overflow the limit, one or no symbol used) go through both, for the three trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/deflate/support/sample_data.h"
#include "zip/deflate/deflate_internal.h"

namespace deflate_test {
namespace {

struct built_t {
  std::vector<int> lengths;
  std::vector<std::uint32_t> codes;  // bit-reversed, as the compressor stores them
  std::uint32_t dyn_bits = 0;        // frequency times (length + extra bits)
  std::uint32_t fixed_bits = 0;      // frequency times (fixed length + extra bits)
};

built_t plain_build(std::vector<std::uint32_t> freq, int limit, const deflater::tree_desc_t& desc) {
  const int symbols = static_cast<int>(freq.size());
  const int nodes = 2 * symbols + 1;
  std::vector<std::uint32_t> weight(nodes, 0), height(nodes, 0), parent(nodes, 0), depth(nodes, 0);
  for (int n = 0; n < symbols; ++n) weight[n] = freq[n];
  built_t out;

  std::vector<int> heap(1, 0);  // 1-based
  int last = -1;
  for (int n = 0; n < symbols; ++n) {
    if (freq[n] != 0) heap.push_back(n), last = n;
  }
  while (heap.size() < 3) {  // two symbols at least: unused ones added, their cost taken back
    const int added = last < 2 ? ++last : 0;
    heap.push_back(added);
    weight[added] = freq[added] = 1;
    out.dyn_bits -= 1;
    if (desc.fixed_tree != nullptr) out.fixed_bits -= desc.fixed_tree[added].bits;
  }
  const auto before = [&](int a, int b) {  // a may stay above b
    return weight[a] < weight[b] || (weight[a] == weight[b] && height[a] <= height[b]);
  };
  int count = static_cast<int>(heap.size()) - 1;
  const auto sift = [&](int k) {
    const int v = heap[k];
    for (int j = 2 * k; j <= count; j *= 2) {
      if (j < count && before(heap[j + 1], heap[j])) ++j;
      if (before(v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
    }
    heap[k] = v;
  };
  for (int k = count / 2; k >= 1; --k) sift(k);

  std::vector<int> record;  // root first once reversed: every node after its parent
  int node = symbols;
  while (count >= 2) {
    const int n = heap[1];
    heap[1] = heap[count--];
    sift(1);
    const int m = heap[1];
    record.push_back(n);
    record.push_back(m);
    weight[node] = weight[n] + weight[m];
    height[node] = (height[n] > height[m] ? height[n] : height[m]) + 1;
    parent[n] = parent[m] = static_cast<std::uint32_t>(node);
    heap[1] = node++;
    sift(1);
  }
  record.push_back(heap[1]);
  std::vector<int> order(record.rbegin(), record.rend());

  std::vector<int> with_bits(16, 0);
  int overflow = 0;
  const auto extra = [&](int n) {
    return n >= desc.first_extra ? desc.extra_table[n - desc.first_extra] : 0;
  };
  for (std::size_t i = 1; i < order.size(); ++i) {
    const int n = order[i];
    std::uint32_t bits = depth[parent[n]] + 1;
    if (static_cast<int>(bits) > limit) bits = static_cast<std::uint32_t>(limit), ++overflow;
    depth[n] = bits;
    if (n >= symbols) continue;
    with_bits[bits]++;
    out.dyn_bits += freq[n] * (bits + static_cast<std::uint32_t>(extra(n)));
    if (desc.fixed_tree != nullptr)
      out.fixed_bits += freq[n] * (desc.fixed_tree[n].bits + static_cast<std::uint32_t>(extra(n)));
  }
  if (overflow > 0) {
    do {
      int bits = limit - 1;
      while (with_bits[bits] == 0) --bits;
      with_bits[bits]--;
      with_bits[bits + 1] += 2;
      with_bits[limit]--;
      overflow -= 2;
    } while (overflow > 0);
    std::size_t h = order.size();
    for (int bits = limit; bits >= 1; --bits) {
      for (int k = with_bits[bits]; k != 0;) {
        const int m = order[--h];
        if (m >= symbols) continue;
        out.dyn_bits += (static_cast<std::uint32_t>(bits) - depth[m]) * freq[m];
        depth[m] = static_cast<std::uint32_t>(bits);
        --k;
      }
    }
  }

  out.lengths.assign(symbols, 0);
  out.codes.assign(symbols, 0);
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= 15; ++bits)
    next[bits] = code = (code + static_cast<std::uint32_t>(with_bits[bits - 1])) << 1;
  for (int n = 0; n < symbols; ++n) {
    if (freq[n] == 0) continue;
    const int bits = static_cast<int>(depth[n]);
    out.lengths[n] = bits;
    std::uint32_t c = next[bits]++, reversed = 0;
    for (int i = 0; i < bits; ++i) reversed |= ((c >> i) & 1) << (bits - 1 - i);
    out.codes[n] = reversed;
  }
  return out;
}

std::vector<std::uint32_t> random_frequencies(sample_rng& rng, int symbols, int round) {
  std::vector<std::uint32_t> freq(symbols, 0);
  const int used = static_cast<int>(rng.below(static_cast<std::uint32_t>(symbols) + 1));
  switch (round % 4) {
    case 0:  // few used, counts of 1 to 3: ties everywhere
      for (int i = 0; i < used; ++i) freq[rng.below(symbols)] = 1 + rng.below(3);
      break;
    case 1:  // counts up to 200
      for (int i = 0; i < used; ++i) freq[rng.below(symbols)] = 1 + rng.below(200);
      break;
    case 2: {  // growing like Fibonacci numbers: deep trees that overflow the limit
      std::uint32_t a = 1, b = 1;
      for (int n = 0; n < symbols && a + b < 20000; ++n) {
        if (rng.below(3) == 0) continue;
        freq[n] = a;
        const std::uint32_t c = a + b;
        a = b, b = c;
      }
      break;
    }
    default:  // one or two symbols, or none
      for (std::uint32_t i = rng.below(3); i > 0; --i) freq[rng.below(symbols)] = 1 + rng.below(5);
      break;
  }
  return freq;
}

TEST(code_tree_test, BuildGivesTheLengthsAndCodesOfThePlainHeap) {
  auto state = deflater::deflate_new();
  deflater::deflate_state_t* s = state.get();
  sample_rng rng(99);
  int overflowed = 0;
  for (int round = 0; round < 12000; ++round) {
    deflater::tree_desc_t* desc = round % 3 == 0   ? &s->lit_desc
                                  : round % 3 == 1 ? &s->dist_desc
                                                   : &s->codelen_desc;
    deflater::start_block(s);
    const std::vector<std::uint32_t> freq = random_frequencies(rng, desc->symbols, round / 3);
    for (int n = 0; n < desc->symbols; ++n) desc->tree[n].freq = static_cast<std::uint16_t>(freq[n]);
    s->dyn_bits = 0;
    s->fixed_bits = 0;
    deflater::build_code_tree(s, desc);
    built_t want = plain_build(freq, desc->length_limit, *desc);

    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = 0; n < desc->symbols; ++n) {
      const int bits = desc->tree[n].bits;
      ASSERT_EQ(bits, want.lengths[n]) << "symbol " << n;
      if (bits != 0) {
        ASSERT_EQ(desc->tree[n].code, want.codes[n]) << "symbol " << n;
      }
    }
    ASSERT_EQ(s->dyn_bits, want.dyn_bits);
    ASSERT_EQ(s->fixed_bits, want.fixed_bits);
    ASSERT_EQ(s->error_text, nullptr);
    int longest = 0;
    for (int bits : want.lengths) longest = bits > longest ? bits : longest;
    overflowed += longest == desc->length_limit;
  }
  EXPECT_GT(overflowed, 1000);  // the cut at the limit is exercised, not only plain depths
}

}  // namespace
}  // namespace deflate_test
