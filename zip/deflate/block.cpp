// Block output: choosing the block type and writing the block.
//
// When the parse ends a block, emit_block builds the literal/length and distance trees from the block's
// frequencies; while doing so it sums what the block would cost with these dynamic codes and with the fixed
// codes of the format. The dynamic cost also needs the tree header: the two code-length sequences are
// run-length coded (repeat the previous length 3 to 6 times, a run of 3 to 10 zeros, a run of 11 to 138
// zeros) and the symbols of that coding get a third, small tree of their own, whose lengths are sent first,
// in the format's fixed order, with trailing zero lengths left off. Comparing the three sizes, in whole bytes
// with the three block-type bits counted, picks the block type:
//   - stored, when the raw bytes plus their four length bytes are no larger than the better coded form, and
//     the block's bytes are still wholly in the window (a block that began before the last slide cannot be
//     stored);
//   - fixed codes, when they cost no more than dynamic ones (a tie goes to the fixed codes);
//   - dynamic codes otherwise.
// A running count of whole bytes and spare bits, kept from these estimates alone, must equal the bits the
// writer really produced after every block; a mismatch is reported as an inconsistency.
#include <cstring>

#include "zip/deflate/deflate_internal.h"

namespace deflater {

namespace {

// Walks the code lengths 0..last of one tree and reports each code-length symbol (with its extra bits) to
// the sink: the same walk counts the symbols and, later, writes them.
template <typename Sink>
void walk_length_runs(deflate_state_t* s, const code_tree_t* tree, int last, bool writing, Sink sink) {
  int prev = -1;
  int next = tree[0].parent_len;
  int run = 0;
  int max_run = 7;
  int min_run = 4;
  if (next == 0) {
    max_run = 138;
    min_run = 3;
  }
  for (int n = 0; n <= last; ++n) {
    const int cur = next;
    next = tree[n + 1].parent_len;
    if (++run < max_run && cur == next) continue;

    if (run < min_run) {
      for (int i = 0; i < run; ++i) sink(cur, 0, 0);
    } else if (cur != 0) {
      if (cur != prev) {
        sink(cur, 0, 0);
        --run;
      }
      if (writing && (run < 3 || run > 6)) set_error(s, " 3_6?");
      sink(16, run - 3, 2);
    } else if (run <= 10) {
      sink(17, run - 3, 3);
    } else {
      sink(18, run - 11, 7);
    }

    run = 0;
    prev = cur;
    if (next == 0) {
      max_run = 138;
      min_run = 3;
    } else if (cur == next) {
      max_run = 6;
      min_run = 3;
    } else {
      max_run = 7;
      min_run = 4;
    }
  }
}

inline void send_code(deflate_state_t* s, const code_tree_t* tree, int symbol) {
  put_bits(s, tree[symbol].freq_code, tree[symbol].parent_len);
}

}  // namespace

void count_length_runs(deflate_state_t* s, code_tree_t* tree, int last) {
  tree[last + 1].parent_len = 0xFFFF;  // end guard: never equal to a real length
  walk_length_runs(s, tree, last, false, [s](int symbol, int, int) { s->len_tree[symbol].freq_code++; });
}

void put_length_runs(deflate_state_t* s, const code_tree_t* tree, int last) {
  walk_length_runs(s, tree, last, true, [s](int symbol, int extra_value, int extra_bits) {
    send_code(s, s->len_tree, symbol);
    if (extra_bits != 0) put_bits(s, static_cast<std::uint32_t>(extra_value), extra_bits);
  });
}

int build_length_tree(deflate_state_t* s) {
  count_length_runs(s, s->lit_tree, s->lit_desc.last_used);
  count_length_runs(s, s->dist_tree, s->dist_desc.last_used);
  build_code_tree(s, &s->len_desc);

  int n = DEFLATE_BL_CODES - 1;
  while (n >= 3 && s->len_tree[bl_order[n]].parent_len == 0) --n;
  s->dyn_bits += 3 * static_cast<std::uint32_t>(n + 1) + 5 + 5 + 4;
  return n;
}

void put_tree_header(deflate_state_t* s, int lcodes, int dcodes, int blcodes) {
  if (!(lcodes >= 257 && dcodes >= 1 && blcodes >= 4)) set_error(s, "not enough codes");
  if (lcodes > DEFLATE_LIT_CODES || dcodes > DEFLATE_DIST_CODES || blcodes > DEFLATE_BL_CODES) {
    set_error(s, "too many codes");
  }
  put_bits(s, static_cast<std::uint32_t>(lcodes - 257), 5);
  put_bits(s, static_cast<std::uint32_t>(dcodes - 1), 5);
  put_bits(s, static_cast<std::uint32_t>(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; ++rank) put_bits(s, s->len_tree[bl_order[rank]].parent_len, 3);
  put_length_runs(s, s->lit_tree, lcodes - 1);
  put_length_runs(s, s->dist_tree, dcodes - 1);
}

namespace {

// The bit writer's state, held in registers while a block's symbols are written. It produces exactly what
// put_bits would: a 16-bit unit leaves as soon as more than 16 bits are pending, through the same buffer
// checks as put_short, so the bytes, the chunks handed to write_output and the handling of a refused
// write are the same; only the calls per code are gone. Units leave once per symbol: at most 48 bits arrive
// per match (a 15-bit code and 5 extra bits, then a 15-bit code and 13 extra bits), so with at most 16
// pending the 64-bit accumulator never overflows. While the buffer has 8 bytes of room, the units leave in
// one little-endian 8-byte store (the bytes past them are written again later, and never handed on).
struct symbol_writer_t {
  deflate_state_t* s;
  std::uint64_t bits;
  int count;
  std::uint32_t sent = 0;
  unsigned char* buffer;
  std::uint32_t pos;
  std::uint32_t pair_limit;  // out_size - 1: a byte pair fits while pos is below it
  std::uint32_t size;

  explicit symbol_writer_t(deflate_state_t* state)
      : s(state),
        bits(state->bit_buf),
        count(state->bit_count),
        buffer(state->out_buffer),
        pos(state->out_pos),
        pair_limit(state->out_size - 1),
        size(state->out_size) {}

  void add(std::uint32_t value, int length) {
    bits |= static_cast<std::uint64_t>(value) << count;
    count += length;
    sent += static_cast<std::uint32_t>(length);
  }
  void code(const code_tree_t* tree, std::uint32_t symbol) {
    const int length = tree[symbol].parent_len;
    if (length == 0) set_error(s, "invalid length");
    add(tree[symbol].freq_code, length);
  }
  void drain() {
    if (count <= 16) return;
    if (pos + 8 <= size) {
      const int units = (count - 1) >> 4;  // 1 to 3: those the loop below would write
      std::memcpy(buffer + pos, &bits, sizeof bits);
      pos += 2 * static_cast<std::uint32_t>(units);
      bits >>= 16 * units;
      count -= 16 * units;
      return;
    }
    while (count > 16) {
      const auto unit = static_cast<std::uint32_t>(bits & 0xFFFF);
      if (pos < pair_limit) {
        buffer[pos] = static_cast<unsigned char>(unit);
        buffer[pos + 1] = static_cast<unsigned char>(unit >> 8);
        pos += 2;
      } else {
        s->out_pos = pos;
        put_short(s, unit);  // full buffer: hand it on (or not), exactly as put_bits would
        pos = s->out_pos;
      }
      bits >>= 16;
      count -= 16;
    }
  }
  void finish() {
    s->bit_buf = static_cast<std::uint32_t>(bits);
    s->bit_count = count;
    s->out_pos = pos;
    s->bits_sent += sent;
  }
};

static_assert(16 + DEFLATE_MAX_BITS + 5 + DEFLATE_MAX_BITS + 13 <= 64, "accumulator room");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 8-byte store puts the low bits first");

}  // namespace

void emit_symbols(deflate_state_t* s, const code_tree_t* ltree, const code_tree_t* dtree) {
  symbol_writer_t w(s);
  std::uint32_t next_dist = 0;
  const std::uint32_t sym_count = s->sym_count;
  for (std::uint32_t i = 0; i < sym_count; ++i) {
    const bool is_match = ((s->flag_bytes[i >> 3] >> (i & 7)) & 1) != 0;
    const std::uint32_t lc = s->sym_buf[i];
    if (!is_match) {
      w.code(ltree, lc);
      w.drain();
      continue;
    }
    const int c = s->len_to_code[lc];
    w.code(ltree, static_cast<std::uint32_t>(DEFLATE_LITERALS + 1 + c));
    if (length_extra_bits[c] != 0)
      w.add(lc - static_cast<std::uint32_t>(s->len_base[c]), length_extra_bits[c]);
    const std::uint32_t d = s->dist_buf[next_dist++];
    const std::uint32_t dc = d_code(s, d);
    if (dc >= static_cast<std::uint32_t>(DEFLATE_DIST_CODES)) {
      set_error(s, "bad d_code");
      w.drain();
      continue;
    }
    w.code(dtree, dc);
    if (dist_extra_bits[dc] != 0)
      w.add(d - static_cast<std::uint32_t>(s->dist_base[dc]), dist_extra_bits[dc]);
    w.drain();
  }
  w.code(ltree, DEFLATE_END_BLOCK);
  w.drain();
  w.finish();
}

std::uint32_t emit_block(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count, bool last) {
  s->flag_bytes[s->flag_count] = s->flag_byte;  // the unfinished group of eight

  build_code_tree(s, &s->lit_desc);
  build_code_tree(s, &s->dist_desc);
  const int n = build_length_tree(s);

  const std::uint32_t dyn_bytes = (s->dyn_bits + 3 + 7) >> 3;
  const std::uint32_t fixed_bytes = (s->fixed_bits + 3 + 7) >> 3;
  const std::uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;
  const std::uint32_t last_bit = last ? 1 : 0;

  if (count + 4 <= best && bytes != nullptr) {
    put_bits(s, last_bit, 3);
    s->out_bytes += ((s->out_bits + 3 + 7) >> 3) + count + 4;
    s->out_bits = 0;
    put_stored(s, bytes, count);
  } else {
    if (fixed_bytes == best) {
      put_bits(s, 2 + last_bit, 3);
      emit_symbols(s, s->fixed_lit_tree, s->fixed_dist_tree);
      s->out_bits += 3 + s->fixed_bits;
    } else {
      put_bits(s, 4 + last_bit, 3);
      put_tree_header(s, s->lit_desc.last_used + 1, s->dist_desc.last_used + 1, n + 1);
      emit_symbols(s, s->lit_tree, s->dist_tree);
      s->out_bits += 3 + s->dyn_bits;
    }
    s->out_bytes += s->out_bits >> 3;
    s->out_bits &= 7;
  }

  if (s->out_bytes * 8 + s->out_bits != s->bits_sent) set_error(s, "bad compressed size");
  start_block(s);
  if (last) {
    align_output(s);
    s->out_bits += 7;
  }
  return s->out_bytes + (s->out_bits >> 3);
}

}  // namespace deflater
