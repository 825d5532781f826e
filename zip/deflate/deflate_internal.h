// The compressor's inner calls, shared by its source files (and reachable by its tests). Callers outside the
// compressor use deflate.h only.
#pragma once

#include <cstdint>
#include <cstring>

#include "zip/deflate/deflate.h"

namespace deflater {

// Records a failed consistency check; the work goes on.
inline void set_error(deflate_state_t* s, const char* text) {
  s->error_text = text;
}

// One row of level_params, in its stored order.
struct level_row_t {
  std::uint16_t reduce_len;
  std::uint16_t lazy_limit;
  std::uint16_t stop_len;
  std::uint16_t chain_limit;
};
extern const level_row_t level_params[deflate_max_level];  // levels 1 to 8

// Match finder and parse (match.cpp, parse.cpp).
void refill_window(deflate_state_t* s);
std::uint32_t match_walk(deflate_state_t* s, std::uint32_t candidate);
std::uint32_t deflate_lazy(deflate_state_t* s);
std::uint32_t deflate_greedy(deflate_state_t* s);

// Symbols and trees (trees.cpp).
void start_block(deflate_state_t* s);
bool block_compresses_well(const deflate_state_t* s);
void build_code_tree(deflate_state_t* s, tree_desc_t* desc);
void limit_code_lengths(deflate_state_t* s, tree_desc_t* desc);
void assign_codes(deflate_state_t* s, code_tree_t* tree, int last);
void assign_used_codes(deflate_state_t* s, const tree_desc_t* desc);

// Block output (block.cpp).
std::uint32_t emit_block(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count, bool last);
int build_codelen_tree(deflate_state_t* s);
void count_codelen_runs(deflate_state_t* s, const tree_desc_t* desc);
void put_tree_header(deflate_state_t* s, int lcodes, int dcodes, int codelen_codes);
void emit_symbols(deflate_state_t* s, const code_tree_t* ltree, const code_tree_t* dtree);

// Bit writer (bit_writer.cpp).
void put_bits(deflate_state_t* s, std::uint32_t value, int length);
void put_short(deflate_state_t* s, std::uint32_t w);
void put_byte(deflate_state_t* s, std::uint32_t b);
void align_output(deflate_state_t* s);
void put_stored(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count);

// Inserts the string at pos (its bytes up to pos + 2 read) into the hash chains; returns the previous head of
// its chain, where a search for pos begins (0: none). Called for nearly every input byte, hence inline.
inline std::uint32_t hash_insert(deflate_state_t* s, std::uint32_t pos) {
  s->hash = ((s->hash << deflate_hash_shift) ^ s->window[pos + 2]) & deflate_hash_mask;
  const std::uint32_t candidate = s->hash_heads[s->hash];
  // The candidate's record, one lane further along, behind the candidate itself; meaningful while the
  // candidate is within reach (match.cpp).
  s->hash_chain[pos & deflate_hash_mask] = s->hash_chain[candidate & deflate_hash_mask] << 16 | candidate;
  s->hash_heads[s->hash] = static_cast<std::uint16_t>(pos);
  return candidate;
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The longest match at cur_pos longer than held_len, searched from candidate (the head cur_pos displaced);
// its start goes to match_pos. Returns held_len when there is none.
//
// One or two candidates in reach with nothing held: when the candidate lies before cur and its link (or the
// link's link) is out of reach, the walk tests the candidate (and the link) alone and dismisses each whose
// bytes 1-2 or 0-1 differ from those at cur. On incompressible input most searches end so; this answers
// them with the same tests and the same outcome (best unchanged, nothing recorded) without the call and the
// walk's set-up. match_walk checks the search's preconditions itself, so the quick answer is only given
// where they hold.
inline std::uint32_t match_search(deflate_state_t* s, std::uint32_t candidate) {
  const std::uint32_t cur = s->cur_pos;
  if (s->held_len == deflate_min_match - 1 && candidate < cur &&
      cur <= deflate_window_size - deflate_min_lookahead) {
    const std::uint32_t limit = cur > deflate_max_dist ? cur - deflate_max_dist : 0;
    const std::uint64_t links = s->hash_chain[candidate & deflate_hash_mask];
    const auto link = static_cast<std::uint16_t>(links);
    const std::uint8_t* const w = s->window;
    // Bytes 0-1 or 1-2 differ exactly when one of bytes 0 to 2 does.
    const std::uint32_t here = load_u32(w + cur) & 0xFFFFFF;
    if ((load_u32(w + candidate) & 0xFFFFFF) != here) {
      if (!(link > limit)) return s->held_len;
      // The same for the link, when the one after it is out of reach.
      if (!(static_cast<std::uint16_t>(links >> 16) > limit) && (load_u32(w + link) & 0xFFFFFF) != here)
        return s->held_len;
    }
  }
  return match_walk(s, candidate);
}

// Distance code of a distance - 1: direct below 256, in steps of 128 above.
inline std::uint32_t d_code(const deflate_state_t* s, std::uint32_t dist_minus_1) {
  return dist_minus_1 < deflate_dist_direct
             ? s->dist_to_code[dist_minus_1]
             : s->dist_to_code[deflate_dist_direct +
                               ((dist_minus_1 >> deflate_dist_step_shift) & (deflate_dist_direct - 1))];
}

// Records a literal (dist 0, lc the byte) or a match (its distance, lc its length - 3) in the current block
// and answers whether the block should end. Called once per symbol, hence inline; the early-end estimate
// runs only every 4096 symbols.
inline bool ct_tally(deflate_state_t* s, std::uint32_t dist, std::uint32_t lc) {
  if (dist == 0) {
    s->sym_buf[s->sym_count] = lc & 0xFF;
    s->lit_tree[lc & 0xFF].freq++;
  } else {
    const std::uint32_t d = (dist - 1) & 0xFFFF;
    const std::uint32_t dc = d_code(s, d);
    if (!(d < deflate_max_dist && lc <= deflate_max_match - deflate_min_match && dc < deflate_dist_codes))
      set_error(s, "ct_tally: bad match");  // a match distance or length out of range
    s->sym_buf[s->sym_count] = (d + 1) << deflate_sym_dist_shift | (lc & 0xFF);
    s->lit_tree[deflate_literals + 1 + s->len_to_code[lc & 0xFF]].freq++;
    s->dist_tree[dc].freq++;
    s->dist_count++;
  }
  const std::uint32_t n = ++s->sym_count;
  // Both places a block can end, every 4096th symbol and the last one the buffer takes (one short of a
  // multiple of 4096), have n + 1 at 0 or 1 modulo 4096: every other symbol gets by with one test.
  static_assert((deflate_max_block_symbols + 1) % deflate_early_end_step == 0, "the last symbol's place");
  if (__builtin_expect(((n + 1) & (deflate_early_end_step - 1)) > 1, 1)) return false;
  if (s->pack_level > 2 && n % deflate_early_end_step == 0 && block_compresses_well(s)) return true;
  return n == deflate_max_block_symbols;
}

// Extra-bit tables and the code-length transmission order of the deflate format.
extern const int length_extra_bits[deflate_length_codes];
extern const int dist_extra_bits[deflate_dist_codes];
extern const int codelen_extra_bits[deflate_codelen_codes];
extern const std::uint8_t codelen_order[deflate_codelen_codes];

}  // namespace deflater
