// Symbols and Huffman trees.
//
// The parse hands every literal and match to ct_tally, which keeps them compactly for the current block:
// one record per symbol in `sym_buf` (the literal, or the match length minus 3 with the distance above it).
// It counts symbol frequencies as it goes and answers whether the block should end: when the buffer is one
// short of full, or, at levels 3 and up, at every 4096th symbol when the block is compressing well (few
// matches, yet an estimate of the coded size below half the input the block covers), since a fresh tree then
// usually pays for itself.
//
// A tree is built bottom-up with a binary min-heap of nodes ordered by frequency, ties broken by the height
// of the node's subtree (the lower one first), so that equal weights produce flatter trees. Each step takes
// the two least nodes and joins them under a new node; the nodes leaving the heap are recorded from the end
// of the heap array downwards, so the record lists every node after its parent and the root first. Walking
// that record gives each node its depth. Codes longer than the alphabet's limit are cut to the limit, and
// the resulting overflow is repaid by lengthening shorter codes (each repayment splits one leaf at the
// longest level below the limit into two one level deeper); the lengths are then dealt out again from the
// least frequent symbols on. While the lengths are set, the block's cost with these codes and with the fixed
// codes is summed, so that the block type can be chosen without writing the block twice.
//
// assign_codes turns lengths into canonical codes, stored bit-reversed so that the bit writer, which fills
// bytes from the low bit up, only has to shift and OR.
#include <cstring>

#include "zip/deflate/deflate_internal.h"

namespace deflater {

const int length_extra_bits[deflate_length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_extra_bits[deflate_dist_codes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int codelen_extra_bits[deflate_codelen_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 2, 3, 7};
const std::uint8_t codelen_order[deflate_codelen_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bytes with their bits in reverse order.
static constexpr struct reversed_bytes_t {
  std::uint8_t v[256];
  constexpr reversed_bytes_t() : v() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
      v[b] = static_cast<std::uint8_t>(r);
    }
  }
} reversed_bytes;

// The low `length` bits of code (1 to 16) in reverse order: all 16 bits reversed, then shifted down.
static inline std::uint32_t reverse_bits(std::uint32_t code, int length) {
  constexpr int word_bits = 16;
  const std::uint32_t r16 =
      static_cast<std::uint32_t>(reversed_bytes.v[code & 0xFF]) << 8 | reversed_bytes.v[(code >> 8) & 0xFF];
  return r16 >> (word_bits - length);
}

void ct_init(deflate_state_t* s) {
  // The three descriptors: tree, fixed tree, extra bits, first symbol with extra bits, symbols, longest code.
  // clang-format off
  s->lit_desc =     {s->lit_tree,     s->fixed_lit_tree,  length_extra_bits,  deflate_literals + 1,
                     deflate_lit_codes,     deflate_max_bits,         0, 0, {}};
  s->dist_desc =    {s->dist_tree,    s->fixed_dist_tree, dist_extra_bits,    0,
                     deflate_dist_codes,    deflate_max_bits,         0, 0, {}};
  s->codelen_desc = {s->codelen_tree, nullptr,            codelen_extra_bits, 0,
                     deflate_codelen_codes, deflate_max_codelen_bits, 0, 0, {}};
  // clang-format on

  // Match length - 3 to length code. Length 258 (the last index) gets the last code, which has no extra
  // bits, not the one before it with its largest extra value.
  constexpr int match_lengths = deflate_max_match - deflate_min_match + 1;  // 256
  int index = 0;
  for (int code = 0; code < deflate_length_codes - 1; ++code) {
    s->len_base[code] = index;
    for (int n = 0; n < (1 << length_extra_bits[code]) && index < match_lengths; ++n) {
      s->len_to_code[index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != match_lengths)
    set_error(s, "ct_init: length != 256");  // the length codes do not cover 256 lengths
  s->len_to_code[match_lengths - 1] = deflate_length_codes - 1;
  s->len_base[deflate_length_codes - 1] = match_lengths - 1;

  // Distance - 1 to distance code: directly below 256, in steps of 128 above.
  constexpr int direct_distances = static_cast<int>(deflate_dist_direct);
  index = 0;
  for (int code = 0; code < deflate_dist_direct_codes; ++code) {
    s->dist_base[code] = index;
    for (int n = 0; n < (1 << dist_extra_bits[code]) && index < direct_distances; ++n) {
      s->dist_to_code[index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != direct_distances)
    set_error(s, "ct_init: dist != 256");  // the near distance codes do not cover 256 distances
  index >>= deflate_dist_step_shift;
  for (int code = deflate_dist_direct_codes; code < deflate_dist_codes; ++code) {
    s->dist_base[code] = index << deflate_dist_step_shift;
    for (int n = 0; n < (1 << (dist_extra_bits[code] - deflate_dist_step_shift)) && index < direct_distances;
         ++n) {
      s->dist_to_code[direct_distances + index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != direct_distances)
    set_error(s, "ct_init: 256+dist != 512");  // the far distance codes do not reach 32768

  // The fixed codes (RFC 1951 section 3.2.6): literals 0 to 143 in 8 bits, 144 to 255 in 9, symbols 256 to
  // 279 in 7, the rest in 8; every distance code in 5.
  constexpr int fixed_dist_bits = 5;
  constexpr int fixed_9_bit_first = 144;
  constexpr int fixed_7_bit_first = deflate_literals;  // the end of block and the first length codes
  constexpr int fixed_8_bit_again = 280;
  for (int bits = 0; bits <= deflate_max_bits; ++bits) s->codes_with_bits[bits] = 0;
  for (int n = 0; n < deflate_fixed_lit_codes; ++n) {
    const int bits = n < fixed_9_bit_first ? 8 : n < fixed_7_bit_first ? 9 : n < fixed_8_bit_again ? 7 : 8;
    s->fixed_lit_tree[n].bits = static_cast<std::uint16_t>(bits);
    s->codes_with_bits[bits]++;
  }
  assign_codes(s, s->fixed_lit_tree, deflate_fixed_lit_codes - 1);
  for (int n = 0; n < deflate_dist_codes; ++n) {
    s->fixed_dist_tree[n].bits = fixed_dist_bits;
    s->fixed_dist_tree[n].code =
        static_cast<std::uint16_t>(reverse_bits(static_cast<std::uint32_t>(n), fixed_dist_bits));
  }

  ct_start_stream(s);
}

// Everything above is the same for every stream; a stream only needs its counters and its first block.
void ct_start_stream(deflate_state_t* s) {
  s->estimated_bytes = 0;
  s->estimated_bits = 0;
  start_block(s);
}

// A block begins with every symbol's frequency and length at 0: the build then only has to visit the symbols
// the block used, since an unused one's length is already 0. Whole entries are cleared, a plain fill.
void start_block(deflate_state_t* s) {
  std::memset(s->lit_tree, 0, deflate_lit_codes * sizeof s->lit_tree[0]);
  std::memset(s->dist_tree, 0, deflate_dist_codes * sizeof s->dist_tree[0]);
  std::memset(s->codelen_tree, 0, deflate_codelen_codes * sizeof s->codelen_tree[0]);
  s->dyn_bits = 0;
  s->fixed_bits = 0;
  s->sym_count = 0;
  s->dist_count = 0;
  s->lit_tree[deflate_end_block].freq = 1;
}

// The early-end test of ct_tally, at every 4096th symbol: few matches, yet a rough estimate of the coded size
// (8 bits per literal or length, 5 plus extra bits per distance) below half the input the block covers.
bool block_compresses_well(const deflate_state_t* s) {
  constexpr std::uint32_t symbol_bits = 8;
  constexpr std::uint32_t dist_code_bits = 5;
  std::uint32_t estimate = s->sym_count * symbol_bits;
  for (int c = 0; c < deflate_dist_codes; ++c) {
    estimate += s->dist_tree[c].freq * (dist_code_bits + static_cast<std::uint32_t>(dist_extra_bits[c]));
  }
  estimate >>= 3;
  const auto input = static_cast<std::uint32_t>(static_cast<std::int64_t>(s->cur_pos) - s->block_origin);
  return s->dist_count < s->sym_count / 2 && estimate < input / 2;
}

// The heap's order: a node comes before another when its key is no larger, the key being its frequency
// above its subtree's height (lower frequency first; at equal frequency the lower subtree, and at a full tie
// the heap's own layout decides). One integer comparison decides what would otherwise take up to three.
static inline std::uint32_t order_key(std::uint16_t freq, std::uint8_t height) {
  return static_cast<std::uint32_t>(freq) << 8 | height;
}

// A heap entry carries the node's key above its number, so that a sift compares the entries it has already
// loaded instead of looking each node's key up. Only the key takes part in the comparisons: a tie is settled
// exactly as between the bare keys.
using heap_entry_t = std::uint64_t;
constexpr int heap_node_bits = 16;
constexpr heap_entry_t heap_guard = ~heap_entry_t{0};  // a key no real node reaches

static inline heap_entry_t heap_entry(std::uint32_t key, int node) {
  return static_cast<heap_entry_t>(key) << heap_node_bits | static_cast<heap_entry_t>(node);
}
static inline int entry_node(heap_entry_t e) {
  return static_cast<int>(e & ((1u << heap_node_bits) - 1));
}
static inline std::uint16_t entry_freq(heap_entry_t e) {
  return static_cast<std::uint16_t>(e >> (heap_node_bits + 8));
}
static inline std::uint8_t entry_height(heap_entry_t e) {
  return static_cast<std::uint8_t>(e >> heap_node_bits);
}

// Whether a's key is no larger than b's, on the whole entries: b with its node bits all set is at least every
// entry of b's key and below every entry of a larger key.
static inline bool key_no_larger(heap_entry_t a, heap_entry_t b) {
  return a <= (b | ((heap_entry_t{1} << heap_node_bits) - 1));
}

// Picks the child a sift moves up: the right one when its key is no larger. By mask, not by a conditional the
// compiler would turn into a branch that the heap's data mispredicts half the time.
static inline heap_entry_t lesser_child(heap_entry_t left, heap_entry_t right, int& take_right) {
  take_right = key_no_larger(right, left);
  const heap_entry_t right_mask = heap_entry_t{0} - static_cast<heap_entry_t>(take_right);
  return (right & right_mask) | (left & ~right_mask);
}

// Moves the entry at k down to its place. Every slot behind the last entry holds the guard (heap_room), so
// the guard ends a sift that reaches the bottom and no bounds test is needed. Two levels go per step: the
// four grandchildren are loaded together with the two children, so the second level's choice waits for the
// first level's comparison only, not for a load that depends on it. The comparisons, and so the heap's
// layout, are exactly those of a sift one level at a time.
static inline __attribute__((always_inline)) void sift_down(heap_entry_t* const heap, int k) {
  const heap_entry_t v = heap[k];
  for (;;) {
    const heap_entry_t* const children = heap + 2 * k;
    const heap_entry_t* const grandchildren = heap + 4 * k;
    const heap_entry_t g0 = grandchildren[0], g1 = grandchildren[1];
    const heap_entry_t g2 = grandchildren[2], g3 = grandchildren[3];
    int take_right;
    const heap_entry_t c = lesser_child(children[0], children[1], take_right);
    if (key_no_larger(v, c)) break;
    heap[k] = c;
    k = 2 * k + take_right;

    // The children of the child moved up: the right pair of grandchildren when it was the right child.
    const heap_entry_t pair_mask = heap_entry_t{0} - static_cast<heap_entry_t>(take_right);
    const heap_entry_t left = (g2 & pair_mask) | (g0 & ~pair_mask);
    const heap_entry_t right = (g3 & pair_mask) | (g1 & ~pair_mask);
    const heap_entry_t c2 = lesser_child(left, right, take_right);
    if (key_no_larger(v, c2)) break;
    heap[k] = c2;
    k = 2 * k + take_right;
  }
  heap[k] = v;
}

// Slots a heap of count entries needs: the grandchildren of its last entry lie up to index 4 * count + 3.
constexpr int heap_room = 4 * deflate_lit_codes + 4;

void build_code_tree(deflate_state_t* s, tree_desc_t* desc) {
  code_tree_t* tree = desc->tree;
  const int symbols = desc->symbols;
  heap_entry_t heap[heap_room];  // 1-based
  std::uint16_t* const used = desc->used;
  int count = 0;

  // The used symbols in order, into the heap and the list alike. Every symbol is written and only a used one
  // counted, so the scan has no branch on the scattered pattern of used and unused symbols; an unused
  // symbol's length is 0 from start_block on. Eight unused symbols in a row (the control bytes, most bytes
  // above 127 in text) are passed over at once.
  const auto take = [&](int n) {
    const std::uint16_t freq = tree[n].freq;
    heap[count + 1] = heap_entry(order_key(freq, 0), n);
    used[count] = static_cast<std::uint16_t>(n);
    count += freq != 0;
  };
  constexpr int group = 8;
  static_assert(sizeof(code_tree_t) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "two entries to a 64-bit word, each frequency in the low half of its entry");
  int first = 0;
  for (; first + group <= symbols; first += group) {
    std::uint64_t words[group / 2];
    std::memcpy(words, tree + first, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x0000FFFF0000FFFFull) == 0) continue;
    for (int i = first; i < first + group; ++i) take(i);
  }
  for (; first < symbols; ++first) take(first);
  int last = count != 0 ? used[count - 1] : -1;

  // A code needs two symbols: add unused ones whose cost limit_code_lengths charges and this takes back.
  while (count < 2) {
    int added;
    if (last < 2) {
      added = ++last;
      used[count] = static_cast<std::uint16_t>(added);  // above every used symbol
    } else {
      added = 0;  // below the one used symbol, which is at least 2
      used[1] = used[0];
      used[0] = 0;
    }
    heap[++count] = heap_entry(order_key(1, 0), added);
    tree[added].freq = 1;
    s->dyn_bits -= 1;
    if (desc->fixed_tree != nullptr) s->fixed_bits -= desc->fixed_tree[added].bits;
  }
  desc->last_used = last;
  desc->used_count = count;

  for (int k = count + 1; k < 4 * count + 4; ++k) heap[k] = heap_guard;
  for (int k = count / 2; k >= 1; --k) sift_down(heap, k);

  // Join the two least nodes under a new one until one is left; the removal record, written from the end
  // of s->heap downwards, lists every node after its parent.
  int* const record = s->heap;
  int node = symbols;
  int sorted = deflate_heap_size;
  while (count >= 2) {
    const heap_entry_t n = heap[1];
    heap[1] = heap[count];
    heap[count--] = heap_guard;
    sift_down(heap, 1);
    const heap_entry_t m = heap[1];
    record[--sorted] = entry_node(n);
    record[--sorted] = entry_node(m);

    const auto freq = static_cast<std::uint16_t>(entry_freq(n) + entry_freq(m));
    const std::uint8_t hn = entry_height(n), hm = entry_height(m);
    const auto height = static_cast<std::uint8_t>((hn >= hm ? hn : hm) + 1);
    tree[entry_node(n)].parent = tree[entry_node(m)].parent = static_cast<std::uint16_t>(node);
    heap[1] = heap_entry(order_key(freq, height), node++);
    sift_down(heap, 1);
  }
  record[--sorted] = entry_node(heap[1]);
  s->sorted_start = sorted;

  limit_code_lengths(s, desc);
  assign_used_codes(s, desc);
}

void limit_code_lengths(deflate_state_t* s, tree_desc_t* desc) {
  code_tree_t* tree = desc->tree;
  const code_tree_t* fixed = desc->fixed_tree;
  const int limit = desc->length_limit;
  const int last_used = desc->last_used;

  for (int bits = 0; bits <= deflate_max_bits; ++bits) s->codes_with_bits[bits] = 0;
  tree[s->heap[s->sorted_start]].bits = 0;  // the root
  int overflow = 0;

  // The record lists every node after its parent, so the parent's word already holds its length when the
  // node's own parent index is replaced by the node's length. Leaves and inner nodes alike: which one a
  // record entry is follows no pattern a branch could predict.
  const int* const record = s->heap;
  for (int h = s->sorted_start + 1; h < deflate_heap_size; ++h) {
    const int n = record[h];
    const int bits = tree[tree[n].parent].bits + 1;
    overflow += bits > limit;
    tree[n].bits = static_cast<std::uint16_t>(bits > limit ? limit : bits);
  }

  // The leaves, from the list of used symbols: their count per length and the block's cost.
  std::uint32_t dyn_bits = 0;
  std::uint32_t fixed_bits = 0;
  for (int i = 0; i < desc->used_count; ++i) {
    const int n = desc->used[i];
    const int bits = tree[n].bits;
    s->codes_with_bits[bits]++;
    const int x = n >= desc->first_extra ? desc->extra_table[n - desc->first_extra] : 0;
    const std::uint32_t f = tree[n].freq;
    dyn_bits += f * static_cast<std::uint32_t>(bits + x);
    if (fixed != nullptr) fixed_bits += f * static_cast<std::uint32_t>(fixed[n].bits + x);
  }
  s->dyn_bits += dyn_bits;
  s->fixed_bits += fixed_bits;
  if (overflow == 0) return;

  do {
    int bits = limit - 1;
    while (s->codes_with_bits[bits] == 0) --bits;
    s->codes_with_bits[bits]--;
    s->codes_with_bits[bits + 1] += 2;
    s->codes_with_bits[limit]--;
    overflow -= 2;
  } while (overflow > 0);

  // Deal the lengths out again, longest to the least frequent symbols (the end of the removal record).
  int h = deflate_heap_size;
  for (int bits = limit; bits >= 1; --bits) {
    int n = s->codes_with_bits[bits];
    while (n != 0) {
      const int m = s->heap[--h];
      if (m > last_used) continue;
      if (tree[m].bits != bits) {
        s->dyn_bits += static_cast<std::uint32_t>(bits - tree[m].bits) * tree[m].freq;
        tree[m].bits = static_cast<std::uint16_t>(bits);
      }
      --n;
    }
  }
}

// The first canonical code of every length, from the count of codes per length.
static void first_codes(deflate_state_t* s, std::uint16_t (&next)[deflate_max_bits + 1]) {
  std::uint16_t code = 0;
  for (int bits = 1; bits <= deflate_max_bits; ++bits) {
    code = static_cast<std::uint16_t>((code + s->codes_with_bits[bits - 1]) << 1);
    next[bits] = code;
  }
  // A complete code uses up the whole code space: the longest codes end exactly at 2^15.
  if (code + s->codes_with_bits[deflate_max_bits] != 1 << deflate_max_bits)
    set_error(s, "inconsistent bit counts");  // the code lengths do not form a complete code
}

void assign_codes(deflate_state_t* s, code_tree_t* tree, int last) {
  std::uint16_t next[deflate_max_bits + 1];
  first_codes(s, next);
  for (int n = 0; n <= last; ++n) {
    const int bits = tree[n].bits;
    if (bits == 0) continue;
    tree[n].code = static_cast<std::uint16_t>(reverse_bits(next[bits]++, bits));
  }
}

// assign_codes for the symbols of the last build: the same codes, since every other symbol's length is 0.
void assign_used_codes(deflate_state_t* s, const tree_desc_t* desc) {
  std::uint16_t next[deflate_max_bits + 1];
  first_codes(s, next);
  code_tree_t* const tree = desc->tree;
  for (int i = 0; i < desc->used_count; ++i) {
    code_tree_t& t = tree[desc->used[i]];
    const int bits = t.bits;
    t.code = static_cast<std::uint16_t>(reverse_bits(next[bits]++, bits));
  }
}

}  // namespace deflater
