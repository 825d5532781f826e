// The compressor's inner calls, shared by its source files (and reachable by its tests). Callers outside the
// compressor use deflate.h only.
#pragma once

#include <cstdint>

#include "zip/deflate/deflate.h"

namespace deflate {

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
extern const level_row_t level_params[8];  // levels 1 to 8

// Match finder and parse (match.cpp, parse.cpp).
void refill_window(deflate_state_t* s);
std::uint32_t hash_insert(deflate_state_t* s, std::uint32_t pos);
std::uint32_t match_search(deflate_state_t* s, std::uint32_t candidate);
std::uint32_t deflate_lazy(deflate_state_t* s);
std::uint32_t deflate_greedy(deflate_state_t* s);

// Symbols and trees (trees.cpp).
void start_block(deflate_state_t* s);
bool ct_tally(deflate_state_t* s, std::uint32_t dist, std::uint32_t lc);
std::uint32_t d_code(const deflate_state_t* s, std::uint32_t dist_minus_1);
void build_code_tree(deflate_state_t* s, tree_desc_t* desc);
void heap_sift_down(deflate_state_t* s, const code_tree_t* tree, int k);
void limit_code_lengths(deflate_state_t* s, tree_desc_t* desc);
void assign_codes(deflate_state_t* s, code_tree_t* tree, int last);

// Block output (block.cpp).
std::uint32_t emit_block(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count, bool last);
int build_length_tree(deflate_state_t* s);
void count_length_runs(deflate_state_t* s, code_tree_t* tree, int last);
void put_length_runs(deflate_state_t* s, const code_tree_t* tree, int last);
void put_tree_header(deflate_state_t* s, int lcodes, int dcodes, int blcodes);
void emit_symbols(deflate_state_t* s, const code_tree_t* ltree, const code_tree_t* dtree);

// Bit writer (bit_writer.cpp).
void put_bits(deflate_state_t* s, std::uint32_t value, int length);
void put_short(deflate_state_t* s, std::uint32_t w);
void put_byte(deflate_state_t* s, std::uint32_t b);
void align_output(deflate_state_t* s);
void put_stored(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count);

// Extra-bit tables and the code-length transmission order of the deflate format.
extern const int length_extra_bits[DEFLATE_LENGTH_CODES];
extern const int dist_extra_bits[DEFLATE_DIST_CODES];
extern const int bl_extra_bits[DEFLATE_BL_CODES];
extern const std::uint8_t bl_order[DEFLATE_BL_CODES];

}  // namespace deflate
