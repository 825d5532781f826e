// The compressor's whole state, reused from one entry to the next. The fields that deflate_start sets from
// the caller's values come first (owner, pack_level, read_input, write_output, and the output buffer
// out_buffer, out_pos, out_size, plus error_text); the rest belong to the compressor. deflate_new() returns
// it zero-filled with the constant tables built; every buffer lives inside it, so nothing is allocated while
// an entry is compressed.
//
// Field order: caller's set-up, then the coding fields (trees, lookup tables, the block's symbols, size
// estimates and accounting), then the bit writer, then the match finder (window, hash tables, parse state).
#pragma once

#include <cstdint>

namespace deflater {

// Window and match geometry.
inline constexpr std::uint32_t deflate_window_half = 32768;  // farthest history, and the size of one slide
inline constexpr std::uint32_t deflate_window_size = 65536;  // two halves
inline constexpr std::uint32_t deflate_min_match = 3;
inline constexpr std::uint32_t deflate_max_match = 258;
inline constexpr std::uint32_t deflate_min_lookahead = 262;  // MAX_MATCH + MIN_MATCH + 1
inline constexpr std::uint32_t deflate_max_dist = 32506;     // WINDOW_HALF - MIN_LOOKAHEAD
inline constexpr std::uint32_t deflate_slide_point = 65274;  // WINDOW_HALF + MAX_DIST
inline constexpr std::uint32_t deflate_hash_size = 32768;    // 15-bit hash
inline constexpr std::uint32_t deflate_hash_mask = 0x7FFF;
inline constexpr std::uint32_t deflate_hash_shift = 5;
inline constexpr std::uint32_t deflate_too_far = 4096;  // lazy parse: a 3-byte match farther back is unused
inline constexpr std::uint32_t deflate_input_end = 0xFFFFFFFF;  // read_input's other end-of-input answer

// Alphabets and trees.
inline constexpr int deflate_literals = 256;
inline constexpr int deflate_end_block = 256;
inline constexpr int deflate_length_codes = 29;
inline constexpr int deflate_lit_codes = 286;  // literals, end of block, 29 length codes
inline constexpr int deflate_fixed_lit_codes = 288;
inline constexpr int deflate_dist_codes = 30;
inline constexpr int deflate_codelen_codes =
    19;  // the code-length alphabet: lengths 0 to 15 and three repeats
inline constexpr int deflate_max_bits = 15;
inline constexpr int deflate_max_codelen_bits = 7;
inline constexpr int deflate_heap_size = 2 * deflate_lit_codes + 1;  // 573

// Distance codes: a distance - 1 below DIST_DIRECT has its own entry in dist_to_code, the first
// DIST_DIRECT_CODES codes; farther ones share an entry per 2^DIST_STEP_SHIFT distances.
inline constexpr std::uint32_t deflate_dist_direct = 256;
inline constexpr int deflate_dist_direct_codes = 16;
inline constexpr int deflate_dist_step_shift = 7;

// Block headers: three bits, the final-block flag and then the block type.
inline constexpr int deflate_block_header_bits = 3;
inline constexpr std::uint32_t deflate_block_stored = 0;
inline constexpr std::uint32_t deflate_block_fixed = 1;
inline constexpr std::uint32_t deflate_block_dynamic = 2;
inline constexpr std::uint32_t deflate_stored_length_bytes = 4;  // the block's length and its complement

// A dynamic block's header: the counts of literal/length, distance and code-length codes sent (each less
// its smallest value, in 5, 5 and 4 bits), then 3 bits per code-length code length.
inline constexpr int deflate_min_lit_count = 257;
inline constexpr int deflate_min_dist_count = 1;
inline constexpr int deflate_min_codelen_count = 4;
inline constexpr int deflate_lit_count_bits = 5;
inline constexpr int deflate_dist_count_bits = 5;
inline constexpr int deflate_codelen_count_bits = 4;
inline constexpr int deflate_codelen_length_bits = 3;

// The code-length alphabet's three repeat symbols, and the runs each can stand for (their extra bits are
// in codelen_extra_bits).
inline constexpr int deflate_repeat_prev = 16;  // the previous length 3 to 6 times, 2 extra bits
inline constexpr int deflate_repeat_prev_min = 3;
inline constexpr int deflate_repeat_prev_max = 6;
inline constexpr int deflate_zeros_short = 17;  // length 0, 3 to 10 times, 3 extra bits
inline constexpr int deflate_zeros_short_min = 3;
inline constexpr int deflate_zeros_short_max = 10;
inline constexpr int deflate_zeros_long = 18;  // length 0, 11 to 138 times, 7 extra bits
inline constexpr int deflate_zeros_long_min = 11;
inline constexpr int deflate_zeros_long_max = 138;

// Block buffer: a block holds at most SYM_BUF_SIZE - 1 symbols.
inline constexpr std::uint32_t deflate_sym_buf_size = 32768;
inline constexpr std::uint32_t deflate_max_block_symbols = deflate_sym_buf_size - 1;
inline constexpr int deflate_sym_dist_shift = 8;  // a symbol record's distance lies above its low byte
inline constexpr std::uint32_t deflate_early_end_step = 4096;  // the early-end test runs every 4096 symbols

// One tree entry. Each word holds one thing while the tree is built and another once it is: the
// frequency, then the symbol's code (bit-reversed); the parent node's index, then the code length in bits.
struct code_tree_t {
  union {
    std::uint16_t freq;
    std::uint16_t code;
  };
  union {
    std::uint16_t parent;
    std::uint16_t bits;
  };
};

// Describes one of the three dynamic trees: what it codes and how long its codes may be.
struct tree_desc_t {
  code_tree_t* tree;              // the dynamic tree
  const code_tree_t* fixed_tree;  // the matching fixed tree, or null
  const int* extra_table;         // extra-bit counts, indexed from first_extra
  std::int32_t first_extra;       // first symbol with extra bits
  std::int32_t symbols;           // alphabet size
  std::int32_t length_limit;      // longest allowed code
  std::int32_t last_used;         // largest symbol of non-zero frequency, set by each build
  // The symbols that get a code in the last build, in increasing order (those of non-zero frequency, and
  // any added to make a code of two): code assignment and the code-length runs visit these only, not the
  // whole alphabet, most of which a short block leaves unused.
  std::int32_t used_count;
  std::uint16_t used[deflate_lit_codes];
};

struct deflate_state_t {
  void* owner;              // handed back as the first argument of write_output
  std::int32_t pack_level;  // 1 to 8
  read_input_t read_input;
  write_output_t write_output;

  // Coding: trees and descriptors.
  code_tree_t lit_tree[deflate_heap_size];
  code_tree_t dist_tree[2 * deflate_dist_codes + 1];
  code_tree_t fixed_lit_tree[deflate_fixed_lit_codes];
  code_tree_t fixed_dist_tree[deflate_dist_codes];
  code_tree_t codelen_tree[2 * deflate_codelen_codes + 1];
  tree_desc_t lit_desc;
  tree_desc_t dist_desc;
  tree_desc_t codelen_desc;

  // Coding: scratch of one tree build.
  std::uint16_t codes_with_bits[deflate_max_bits + 1];  // how many codes are 0, 1, ... 15 bits long
  std::int32_t heap[deflate_heap_size];  // from sorted_start on, the removal record of the last build
  std::int32_t sorted_start;

  // Coding: the code-length symbols of the block's two trees as build_codelen_tree counted them, in order
  // (the symbol in the low 5 bits, its extra value above), so that the header is written without walking
  // the lengths again. A length yields at most one symbol; two spare entries let a short run be written as
  // three.
  std::uint16_t codelen_syms[deflate_lit_codes + deflate_dist_codes + 2];
  std::uint32_t codelen_sym_count;

  // Coding: lookup tables for length and distance codes ("len" is always a match length).
  std::uint8_t len_to_code[deflate_max_match - deflate_min_match + 1];  // match length - 3 to length code
  std::uint8_t dist_to_code[2 * deflate_dist_direct];                   // behind d_code
  std::int32_t len_base[deflate_length_codes];  // first match length - 3 of each length code
  std::int32_t dist_base[deflate_dist_codes];   // first distance - 1 of each distance code

  // Coding: the current block's symbols.
  // One record per symbol: a literal is its byte; a match is its length - 3 in the low byte and its distance
  // above (never 0), so a record of 256 or more is a match. One store per symbol when it is tallied and one
  // load when it is written, with no flag bits to keep in step.
  std::uint32_t sym_buf[deflate_sym_buf_size];
  std::uint32_t sym_count;
  std::uint32_t dist_count;  // the matches among them

  // Coding: size estimates of the current block, and the stream's size as the blocks' estimates add up
  // (whole bytes and spare bits), which must equal what the bit writer really sent (bits_sent).
  std::uint32_t dyn_bits;
  std::uint32_t fixed_bits;
  std::uint32_t estimated_bytes;
  std::uint32_t estimated_bits;

  // Bit writer: the caller's output buffer.
  std::uint32_t bit_buf;
  std::int32_t bit_count;
  unsigned char* out_buffer;
  std::uint32_t out_pos;
  std::uint32_t out_size;
  std::uint32_t bits_sent;

  // Match finder: window and hash chains.
  std::uint8_t window[deflate_window_size];
  // Window positions are below 65536 and fit in 16 bits: the heads and the chain records hold them so,
  // which keeps the tables a walk or an insert touches at half the cache footprint. For a position p, kept at
  // index p mod 32768, the chain record holds four positions in 16-bit lanes, low to high: the link (the
  // head p displaced) and the candidates two, three and four steps along p's chain, all written when p is
  // inserted. The search loads each candidate four steps ahead, so the walk waits for one memory load per
  // four candidates, not one.
  std::uint64_t hash_chain[deflate_window_half];
  std::uint16_t hash_heads[deflate_hash_size];

  // Match finder and parse.
  std::int32_t block_origin;  // window position where the current block begins; negative once slid past
  std::uint32_t hash;
  std::uint32_t held_len;
  std::uint32_t cur_pos;
  std::uint32_t match_pos;
  std::int32_t at_end;
  std::uint32_t lookahead;
  std::uint32_t chain_limit;
  std::uint32_t lazy_limit;
  std::uint32_t reduce_len;
  std::int32_t stop_len;

  const char* error_text;  // none, or the text of the latest failed consistency check
};

}  // namespace deflater
