// Symbols and Huffman trees.
//
// The parse hands every literal and match to ct_tally, which keeps them compactly for the current block:
// one byte per symbol in `sym_buf` (the literal, or the match length minus 3), the distance of each match in
// `dist_buf`, and one flag bit per symbol telling the two apart. It counts symbol frequencies as it goes and
// answers whether the block should end: when the buffers are one short of full, or, at levels 3 and up,
// at every 4096th symbol when the block is compressing well (few matches, yet an estimate of the coded size
// below half the input the block covers), since a fresh tree then usually pays for itself.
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
#include "zip/deflate/deflate_internal.h"

namespace deflater {

const int length_extra_bits[DEFLATE_LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_extra_bits[DEFLATE_DIST_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int bl_extra_bits[DEFLATE_BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const std::uint8_t bl_order[DEFLATE_BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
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

// The low `length` bits of code (1 to 16) in reverse order.
static inline std::uint32_t reverse_bits(std::uint32_t code, int length) {
  const std::uint32_t r16 =
      static_cast<std::uint32_t>(reversed_bytes.v[code & 0xFF]) << 8 | reversed_bytes.v[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

void ct_init(deflate_state_t* s) {
  s->lit_desc = {s->lit_tree,
                 s->fixed_lit_tree,
                 length_extra_bits,
                 DEFLATE_LITERALS + 1,
                 DEFLATE_LIT_CODES,
                 DEFLATE_MAX_BITS,
                 0};
  s->dist_desc = {
      s->dist_tree, s->fixed_dist_tree, dist_extra_bits, 0, DEFLATE_DIST_CODES, DEFLATE_MAX_BITS, 0};
  s->len_desc = {s->len_tree, nullptr, bl_extra_bits, 0, DEFLATE_BL_CODES, DEFLATE_MAX_BL_BITS, 0};

  // Match length - 3 to length code. Length 258 (index 255) gets code 28, not code 27 with extra value 31.
  int index = 0;
  for (int code = 0; code < DEFLATE_LENGTH_CODES - 1; ++code) {
    s->len_base[code] = index;
    for (int n = 0; n < (1 << length_extra_bits[code]) && index < 256; ++n) {
      s->len_to_code[index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != 256) set_error(s, "ct_init: length != 256");
  s->len_to_code[255] = DEFLATE_LENGTH_CODES - 1;

  // Distance - 1 to distance code: directly below 256, in steps of 128 above.
  index = 0;
  for (int code = 0; code < 16; ++code) {
    s->dist_base[code] = index;
    for (int n = 0; n < (1 << dist_extra_bits[code]) && index < 256; ++n) {
      s->dist_to_code[index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != 256) set_error(s, "ct_init: dist != 256");
  index >>= 7;
  for (int code = 16; code < DEFLATE_DIST_CODES; ++code) {
    s->dist_base[code] = index << 7;
    for (int n = 0; n < (1 << (dist_extra_bits[code] - 7)) && index < 256; ++n) {
      s->dist_to_code[256 + index++] = static_cast<std::uint8_t>(code);
    }
  }
  if (index != 256) set_error(s, "ct_init: 256+dist != 512");

  // The fixed codes.
  for (int bits = 0; bits <= DEFLATE_MAX_BITS; ++bits) s->len_counts[bits] = 0;
  for (int n = 0; n < DEFLATE_FIXED_LIT_CODES; ++n) {
    const int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    s->fixed_lit_tree[n].parent_len = static_cast<std::uint16_t>(len);
    s->len_counts[len]++;
  }
  assign_codes(s, s->fixed_lit_tree, DEFLATE_FIXED_LIT_CODES - 1);
  for (int n = 0; n < DEFLATE_DIST_CODES; ++n) {
    s->fixed_dist_tree[n].parent_len = 5;
    s->fixed_dist_tree[n].freq_code =
        static_cast<std::uint16_t>(reverse_bits(static_cast<std::uint32_t>(n), 5));
  }

  ct_start_stream(s);
}

// Everything above is the same for every stream; a stream only needs its counters and its first block.
void ct_start_stream(deflate_state_t* s) {
  s->out_bytes = 0;
  s->out_bits = 0;
  start_block(s);
}

void start_block(deflate_state_t* s) {
  for (int n = 0; n < DEFLATE_LIT_CODES; ++n) s->lit_tree[n].freq_code = 0;
  for (int n = 0; n < DEFLATE_DIST_CODES; ++n) s->dist_tree[n].freq_code = 0;
  for (int n = 0; n < DEFLATE_BL_CODES; ++n) s->len_tree[n].freq_code = 0;
  s->dyn_bits = 0;
  s->fixed_bits = 0;
  s->sym_count = 0;
  s->dist_count = 0;
  s->flag_count = 0;
  s->flag_byte = 0;
  s->flag_bit = 1;
  s->lit_tree[DEFLATE_END_BLOCK].freq_code = 1;
}

// The early-end test of ct_tally, at every 4096th symbol: few matches, yet a rough estimate of the coded size
// (8 bits per literal or length, 5 plus extra bits per distance) below half the input the block covers.
bool block_compresses_well(const deflate_state_t* s) {
  std::uint32_t estimate = s->sym_count * 8;
  for (int c = 0; c < DEFLATE_DIST_CODES; ++c) {
    estimate += s->dist_tree[c].freq_code * static_cast<std::uint32_t>(5 + dist_extra_bits[c]);
  }
  estimate >>= 3;
  const auto input = static_cast<std::uint32_t>(static_cast<std::int64_t>(s->cur_pos) - s->block_origin);
  return s->dist_count < s->sym_count / 2 && estimate < input / 2;
}

// The heap's order: a node comes before another when its key is no larger, the key being its frequency
// above its subtree's height (lower frequency first; at equal frequency the lower subtree, and at a full tie
// either). One integer comparison decides what would otherwise take up to three.
static inline std::uint32_t order_key(std::uint16_t freq, std::uint8_t height) {
  return static_cast<std::uint32_t>(freq) << 8 | height;
}

// The heap slot behind the last one holds this node, whose key no real node reaches, so that every node has
// a right child to compare with and the choice between the children needs no branch.
constexpr int DEFLATE_HEAP_GUARD = DEFLATE_HEAP_SIZE;

// The sift itself, inlined into the tree build with the heap's address and size in registers.
static inline __attribute__((always_inline)) void sift_down(int* const heap, const int count,
                                                            const std::uint32_t* key, int k) {
  heap[count + 1] = DEFLATE_HEAP_GUARD;
  const int v = heap[k];
  const std::uint32_t kv = key[v];
  int j = k << 1;
  while (j <= count) {
    const int left = heap[j];
    const int right = heap[j + 1];
    const std::uint32_t kl = key[left];
    const std::uint32_t kr = key[right];
    const bool take_right = kr <= kl;
    const int c = take_right ? right : left;
    const std::uint32_t kc = take_right ? kr : kl;
    j += take_right;
    if (kv <= kc) break;
    heap[k] = c;
    k = j;
    j <<= 1;
  }
  heap[k] = v;
}

void heap_sift_down(deflate_state_t* s, const std::uint32_t* key, int k) {
  sift_down(s->heap, s->heap_count, key, k);
}

void build_code_tree(deflate_state_t* s, tree_desc_t* desc) {
  code_tree_t* tree = desc->tree;
  const int symbols = desc->symbols;
  std::uint32_t key[DEFLATE_HEAP_SIZE + 1];
  key[DEFLATE_HEAP_GUARD] = 0xFFFFFFFF;  // above every order_key
  std::uint8_t* const depth = s->depth;
  s->heap_count = 0;
  s->sorted_start = DEFLATE_HEAP_SIZE;
  int last = -1;

  for (int n = 0; n < symbols; ++n) {
    if (tree[n].freq_code != 0) {
      s->heap[++s->heap_count] = n;
      last = n;
      depth[n] = 0;
      key[n] = order_key(tree[n].freq_code, 0);
    } else {
      tree[n].parent_len = 0;
    }
  }

  // A code needs two symbols: add unused ones whose cost limit_code_lengths charges and this takes back.
  while (s->heap_count < 2) {
    int added;
    if (last < 2) {
      added = ++last;
    } else {
      added = 0;
    }
    s->heap[++s->heap_count] = added;
    tree[added].freq_code = 1;
    depth[added] = 0;
    key[added] = order_key(1, 0);
    s->dyn_bits -= 1;
    if (desc->fixed_tree != nullptr) s->fixed_bits -= desc->fixed_tree[added].parent_len;
  }
  desc->last_used = last;

  int* const heap = s->heap;
  int count = s->heap_count;
  for (int k = count / 2; k >= 1; --k) sift_down(heap, count, key, k);

  int node = symbols;
  int sorted = s->sorted_start;
  while (count >= 2) {
    const int n = heap[1];
    heap[1] = heap[count--];
    sift_down(heap, count, key, 1);
    const int m = heap[1];
    heap[--sorted] = n;
    heap[--sorted] = m;

    const auto freq = static_cast<std::uint16_t>(tree[n].freq_code + tree[m].freq_code);
    tree[node].freq_code = freq;
    const std::uint8_t dn = depth[n], dm = depth[m];
    depth[node] = static_cast<std::uint8_t>((dn >= dm ? dn : dm) + 1);
    key[node] = order_key(freq, depth[node]);
    tree[n].parent_len = tree[m].parent_len = static_cast<std::uint16_t>(node);
    heap[1] = node++;
    sift_down(heap, count, key, 1);
  }
  heap[--sorted] = heap[1];
  s->heap_count = count;
  s->sorted_start = sorted;

  limit_code_lengths(s, desc);
  assign_codes(s, tree, desc->last_used);
}

void limit_code_lengths(deflate_state_t* s, tree_desc_t* desc) {
  code_tree_t* tree = desc->tree;
  const code_tree_t* fixed = desc->fixed_tree;
  const int limit = desc->length_limit;
  const int last_used = desc->last_used;

  for (int bits = 0; bits <= DEFLATE_MAX_BITS; ++bits) s->len_counts[bits] = 0;
  tree[s->heap[s->sorted_start]].parent_len = 0;  // the root
  int overflow = 0;

  for (int h = s->sorted_start + 1; h < DEFLATE_HEAP_SIZE; ++h) {
    const int n = s->heap[h];
    int bits = tree[tree[n].parent_len].parent_len + 1;
    if (bits > limit) {
      bits = limit;
      ++overflow;
    }
    tree[n].parent_len = static_cast<std::uint16_t>(bits);
    if (n > last_used) continue;  // an internal node

    s->len_counts[bits]++;
    const int x = n >= desc->first_extra ? desc->extra_table[n - desc->first_extra] : 0;
    const std::uint32_t f = tree[n].freq_code;
    s->dyn_bits += f * static_cast<std::uint32_t>(bits + x);
    if (fixed != nullptr) s->fixed_bits += f * static_cast<std::uint32_t>(fixed[n].parent_len + x);
  }
  if (overflow == 0) return;

  do {
    int bits = limit - 1;
    while (s->len_counts[bits] == 0) --bits;
    s->len_counts[bits]--;
    s->len_counts[bits + 1] += 2;
    s->len_counts[limit]--;
    overflow -= 2;
  } while (overflow > 0);

  // Deal the lengths out again, longest to the least frequent symbols (the end of the removal record).
  int h = DEFLATE_HEAP_SIZE;
  for (int bits = limit; bits >= 1; --bits) {
    int n = s->len_counts[bits];
    while (n != 0) {
      const int m = s->heap[--h];
      if (m > last_used) continue;
      if (tree[m].parent_len != bits) {
        s->dyn_bits += static_cast<std::uint32_t>(bits - tree[m].parent_len) * tree[m].freq_code;
        tree[m].parent_len = static_cast<std::uint16_t>(bits);
      }
      --n;
    }
  }
}

void assign_codes(deflate_state_t* s, code_tree_t* tree, int last) {
  std::uint16_t next[DEFLATE_MAX_BITS + 1];
  std::uint16_t code = 0;
  for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
    code = static_cast<std::uint16_t>((code + s->len_counts[bits - 1]) << 1);
    next[bits] = code;
  }
  if (code + s->len_counts[DEFLATE_MAX_BITS] != 32768) set_error(s, "inconsistent bit counts");

  for (int n = 0; n <= last; ++n) {
    const int len = tree[n].parent_len;
    if (len == 0) continue;
    tree[n].freq_code = static_cast<std::uint16_t>(reverse_bits(next[len]++, len));
  }
}

}  // namespace deflater
