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

// Walks the code lengths 0..last_used of one tree and reports each code-length symbol with its extra value to
// the sink (which counts and records it; the header later writes the record). A run of one length is gathered
// up to the longest a single symbol can stand for. A length other than 0 that differs from the one before is
// sent once itself, and its repeats follow as REPEAT_PREV; so such a run covers 1 + 3 to 1 + 6 lengths, one
// that continues the previous length 3 to 6, and a run of zeros 3 to 138. Shorter runs go out length by
// length.
//
// The lengths are taken as runs from the tree's list of used symbols: the gap before a used symbol is a run
// of zeros, and neighbouring used symbols of one length make a run, so the unused bulk of the alphabet is
// never visited one length at a time. Each run is cut into pieces as a walk over the single lengths would
// cut it: a piece ends at the longest run the current case allows, and the case for the next piece follows
// from the length that comes next.
template <typename Sink, typename PlainSink>
void walk_codelen_runs(deflate_state_t* s, const tree_desc_t* desc, Sink sink, PlainSink plain) {
  struct run_limits_t {
    int max_run;
    int min_run;
  };
  constexpr run_limits_t new_length = {1 + deflate_repeat_prev_max, 1 + deflate_repeat_prev_min};
  constexpr run_limits_t same_length = {deflate_repeat_prev_max, deflate_repeat_prev_min};
  constexpr run_limits_t zero_runs = {deflate_zeros_long_max, deflate_zeros_short_min};

  const code_tree_t* const tree = desc->tree;
  const std::uint16_t* const used = desc->used;
  const int count = desc->used_count;
  int prev = -1;
  run_limits_t limits = count != 0 && used[0] == 0 ? new_length : zero_runs;  // by the first length
  // Sends `length` of the length cur; next is the length after them (-1: none, the end).
  auto run_of = [&](int cur, int length, int next) {
    while (length > 0) {
      int run = length < limits.max_run ? length : limits.max_run;
      length -= run;
      if (run < limits.min_run) {
        plain(cur, run);  // 1 to 3 times
      } else if (cur != 0) {
        if (cur != prev) {
          sink(cur, 0);
          --run;
        }
        if (run < deflate_repeat_prev_min || run > deflate_repeat_prev_max)
          set_error(s, " 3_6?");  // a code-length repeat outside 3 to 6
        sink(deflate_repeat_prev, run - deflate_repeat_prev_min);
      } else if (run <= deflate_zeros_short_max) {
        sink(deflate_zeros_short, run - deflate_zeros_short_min);
      } else {
        sink(deflate_zeros_long, run - deflate_zeros_long_min);
      }
      prev = cur;
      const int after = length > 0 ? cur : next;
      limits = after == 0 ? zero_runs : cur == after ? same_length : new_length;
    }
  };

  int next_symbol = 0;  // the first symbol not yet sent
  for (int i = 0; i < count;) {
    const int first = used[i];
    const int cur = tree[first].bits;
    if (first > next_symbol) run_of(0, first - next_symbol, cur);
    int end = i + 1;  // one past the used symbols of this run
    while (end < count && used[end] == used[end - 1] + 1 && tree[used[end]].bits == cur) ++end;
    next_symbol = used[end - 1] + 1;
    const int next = end == count ? -1 : used[end] == next_symbol ? tree[used[end]].bits : 0;
    run_of(cur, end - i, next);
    i = end;
  }
}

}  // namespace

namespace {

// The bit writer's state, held in registers while a block's symbols are written. It produces exactly what
// put_bits would: a 16-bit unit leaves as soon as more than 16 bits are pending, through the same buffer
// checks as put_short, so the bytes, the chunks handed to write_output and the handling of a refused
// write are the same; only the calls per code are gone. Units leave once per symbol: at most 48 bits arrive
// per match (a 15-bit code and 5 extra bits, then a 15-bit code and 13 extra bits), so with at most 16
// pending the 64-bit accumulator never overflows.
//
// While the buffer has 8 bytes of room, the units leave in one little-endian 8-byte store (the bytes past
// them are written again later, and never handed on), and every whole unit leaves, so that 0 to 15 bits stay
// pending rather than 1 to 16: the count then goes from one symbol to the next through an add and a mask
// instead of a longer chain of dependent steps. Only the moment a unit is stored differs from put_bits (a
// full unit goes now instead of with the next bits); the unit lands at the same place in the buffer, every
// later step (put_bits, put_short, align_output and the unit-by-unit path at the buffer's end) takes a
// pending count of 0 to 16 alike, and the buffer is handed on only by those steps, so the bytes and the
// chunks are the same.
struct symbol_writer_t {
  deflate_state_t* s;
  std::uint64_t bits;
  int count;
  unsigned char* buffer;
  std::uint32_t pos;
  std::uint32_t pair_limit;  // out_size - 1: a byte pair fits while pos is below it
  std::uint32_t size;
  // What the bits sent come to, kept apart from the adds: the bytes the buffer grew by, plus those handed on
  // or dropped at its end (away), plus the change of the pending count.
  std::uint32_t start_pos;
  int start_count;
  std::uint32_t away = 0;

  explicit symbol_writer_t(deflate_state_t* state)
      : s(state),
        bits(state->bit_buf),
        count(state->bit_count),
        buffer(state->out_buffer),
        pos(state->out_pos),
        pair_limit(state->out_size - 1),
        size(state->out_size),
        start_pos(state->out_pos),
        start_count(state->bit_count) {}

  void add(std::uint32_t value, int length) {
    bits |= static_cast<std::uint64_t>(value) << count;
    count += length;
  }
  // A value and its bit count as emit_symbols packs them (the count in the low byte).
  void add_part(std::uint64_t p) {
    bits |= (p >> 8) << count;
    count += static_cast<int>(p & 0xFF);
  }
  void code(const code_tree_t* tree, std::uint32_t symbol) {
    const int length = tree[symbol].bits;
    if (length == 0) set_error(s, "invalid length");  // a symbol without a code written
    add(tree[symbol].code, length);
  }
  // Whether the 8-byte store of drain_fast fits.
  bool room() const { return pos + 8 <= size; }
  void drain_fast() {
    const int units = count >> 4;
    std::memcpy(buffer + pos, &bits, sizeof bits);
    pos += 2 * static_cast<std::uint32_t>(units);
    bits >>= 16 * units;
    count &= 15;
  }
  // Unit by unit, at the buffer's end: kept out of line, so that the symbol loop makes no call.
  [[gnu::noinline]] void drain_slow() {
    while (count > 16) {
      const auto unit = static_cast<std::uint32_t>(bits & 0xFFFF);
      if (pos < pair_limit) {
        buffer[pos] = static_cast<unsigned char>(unit);
        buffer[pos + 1] = static_cast<unsigned char>(unit >> 8);
        pos += 2;
      } else {
        s->out_pos = pos;
        put_short(s, unit);  // full buffer: hand it on (or not), exactly as put_bits would
        away += pos + 2 - s->out_pos;
        pos = s->out_pos;
      }
      bits >>= 16;
      count -= 16;
    }
  }
  void drain() {
    if (room()) {
      drain_fast();
    } else {
      drain_slow();
    }
  }
  void finish() {
    s->bit_buf = static_cast<std::uint32_t>(bits);
    s->bit_count = count;
    s->out_pos = pos;
    s->bits_sent += 8 * (pos - start_pos + away) + static_cast<std::uint32_t>(count - start_count);
  }
};

static_assert(16 + deflate_max_bits + 5 + deflate_max_bits + 13 <= 64, "accumulator room");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 8-byte store puts the low bits first");

}  // namespace

// A code-length symbol as count_codelen_runs records it: the symbol in the low bits, its extra value above.
constexpr int codelen_symbol_bits = 5;

void count_codelen_runs(deflate_state_t* s, const tree_desc_t* desc) {
  const auto sink = [s](int symbol, int extra_value) {
    s->codelen_tree[symbol].freq++;
    s->codelen_syms[s->codelen_sym_count++] =
        static_cast<std::uint16_t>(symbol | extra_value << codelen_symbol_bits);
  };
  // A length sent as itself 1 to 3 times: three records written and as many kept as wanted, without a loop
  // whose count changes from one run to the next (the record has room for two more).
  const auto plain = [s](int length, int times) {
    std::uint16_t* const record = s->codelen_syms + s->codelen_sym_count;
    record[0] = record[1] = record[2] = static_cast<std::uint16_t>(length);
    s->codelen_sym_count += static_cast<std::uint32_t>(times);
    s->codelen_tree[length].freq = static_cast<std::uint16_t>(s->codelen_tree[length].freq + times);
  };
  walk_codelen_runs(s, desc, sink, plain);
}

int build_codelen_tree(deflate_state_t* s) {
  s->codelen_sym_count = 0;
  count_codelen_runs(s, &s->lit_desc);
  count_codelen_runs(s, &s->dist_desc);
  build_code_tree(s, &s->codelen_desc);

  // Trailing zero lengths in the transmission order are left off, down to the fewest the header allows (a
  // code always has a length of 1 to 15 in use, and those come after the first four in that order).
  int n = deflate_codelen_codes - 1;
  while (n + 1 > deflate_min_codelen_count && s->codelen_tree[codelen_order[n]].bits == 0) --n;
  s->dyn_bits += static_cast<std::uint32_t>(deflate_codelen_length_bits * (n + 1) + deflate_lit_count_bits +
                                            deflate_dist_count_bits + deflate_codelen_count_bits);
  return n;
}

void put_tree_header(deflate_state_t* s, int lcodes, int dcodes, int codelen_codes) {
  if (!(lcodes >= deflate_min_lit_count && dcodes >= deflate_min_dist_count &&
        codelen_codes >= deflate_min_codelen_count)) {
    set_error(s, "not enough codes");  // fewer codes than a dynamic header can describe
  }
  if (lcodes > deflate_lit_codes || dcodes > deflate_dist_codes || codelen_codes > deflate_codelen_codes) {
    set_error(s, "too many codes");  // more codes than the alphabets have
  }
  symbol_writer_t w(s);
  w.add(static_cast<std::uint32_t>(lcodes - deflate_min_lit_count), deflate_lit_count_bits);
  w.add(static_cast<std::uint32_t>(dcodes - deflate_min_dist_count), deflate_dist_count_bits);
  w.drain();
  w.add(static_cast<std::uint32_t>(codelen_codes - deflate_min_codelen_count), deflate_codelen_count_bits);
  w.drain();
  for (int rank = 0; rank < codelen_codes; ++rank) {
    w.add(s->codelen_tree[codelen_order[rank]].bits, deflate_codelen_length_bits);
    w.drain();
  }
  // The lengths themselves, as the count recorded them.
  if (lcodes - 1 != s->lit_desc.last_used || dcodes - 1 != s->dist_desc.last_used)
    set_error(s, "put_tree_header: the code counts differ from the lengths counted");
  for (std::uint32_t i = 0; i < s->codelen_sym_count; ++i) {
    const std::uint32_t entry = s->codelen_syms[i];
    const std::uint32_t symbol = entry & ((1u << codelen_symbol_bits) - 1);
    w.code(s->codelen_tree, symbol);
    w.add(entry >> codelen_symbol_bits, codelen_extra_bits[symbol]);  // 0 in 0 bits for a plain length
    w.drain();
  }
  w.finish();
}

// A block's symbols are written in three passes over each slice of up to symbol_slice of them, so that no
// branch depends on whether a symbol is a literal or a match (in text that test went either way about one
// time in three, and its mispredictions were a good part of the output's time):
//   1. every symbol's first code: a literal's code, or a match's length code with its extra bits, both
//      looked up in one table the block's codes fill (index: the literal, or 256 + the length - 3); the
//      matches' places are listed as they pass (the place is always written, the count grows by 0 or 1);
//   2. for each listed match, its distance code and extra bits appended above the first code;
//   3. the codes, each now one value and a bit count, added to the writer with one store per symbol.
// A part holds its bit count in the low byte and its value above (at most 15 + 5 + 15 + 13 = 48 bits).
constexpr int part_value_shift = 8;
constexpr std::uint32_t symbol_slice = 256;
constexpr std::uint32_t max_symbol_bytes = 6;  // 48 bits

static inline std::uint64_t part(std::uint32_t value, int bit_count) {
  return static_cast<std::uint64_t>(value) << part_value_shift | static_cast<std::uint64_t>(bit_count);
}

// Distance code of a distance - 1, as d_code works it out, with the near or far index chosen by mask: near
// and far distances follow no pattern, and a conditional here becomes a mispredicted branch.
static inline std::uint32_t dist_code_of(const deflate_state_t* s, std::uint32_t d) {
  const std::uint32_t far_index =
      deflate_dist_direct + ((d >> deflate_dist_step_shift) & (deflate_dist_direct - 1));
  const std::uint32_t near_mask = 0u - static_cast<std::uint32_t>(d < deflate_dist_direct);
  return s->dist_to_code[(d & near_mask) | (far_index & ~near_mask)];
}

// Writes the block's symbols with the codes of ltree and dtree. The lists of used symbols of the block's
// last build (lit_desc, dist_desc) name every symbol the block holds: only their entries of the first-code
// table are filled, and only their codes checked.
void emit_symbols(deflate_state_t* s, const code_tree_t* ltree, const code_tree_t* dtree) {
  std::uint64_t first_code[deflate_literals + deflate_literals];
  const tree_desc_t& lit = s->lit_desc;
  for (int i = 0; i < lit.used_count; ++i) {
    const int n = lit.used[i];
    const int bits = ltree[n].bits;
    if (bits == 0) set_error(s, "invalid length");  // a symbol without a code written
    if (n < deflate_literals) {
      first_code[n] = part(ltree[n].code, bits);
    } else if (n > deflate_end_block) {
      // Every match length of this length code: the code with the length's extra value above it.
      const int c = n - (deflate_literals + 1);
      const int extra = length_extra_bits[c];
      const int from = s->len_base[c];
      const int to = c + 1 < deflate_length_codes ? s->len_base[c + 1] : deflate_literals;
      for (int lc = from; lc < to; ++lc) {
        first_code[deflate_literals + lc] =
            part(ltree[n].code | static_cast<std::uint32_t>(lc - from) << bits, bits + extra);
      }
    }
  }
  for (int i = 0; i < s->dist_desc.used_count; ++i) {
    if (dtree[s->dist_desc.used[i]].bits == 0) set_error(s, "invalid length");  // a symbol without a code
  }

  symbol_writer_t w(s);
  const std::uint32_t sym_count = s->sym_count;
  for (std::uint32_t start = 0; start < sym_count; start += symbol_slice) {
    const std::uint32_t* const records = s->sym_buf + start;
    const std::uint32_t n = sym_count - start < symbol_slice ? sym_count - start : symbol_slice;
    std::uint64_t parts[symbol_slice];
    std::uint16_t matches[symbol_slice];
    std::uint32_t match_count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t record = records[i];
      const std::uint32_t is_match = record > 0xFF;
      parts[i] = first_code[is_match << 8 | (record & 0xFF)];
      matches[match_count] = static_cast<std::uint16_t>(i);
      match_count += is_match;
    }
    for (std::uint32_t j = 0; j < match_count; ++j) {
      const std::uint32_t i = matches[j];
      const std::uint32_t d = (records[i] >> deflate_sym_dist_shift) - 1;
      const std::uint32_t dc = dist_code_of(s, d);
      if (dc >= static_cast<std::uint32_t>(deflate_dist_codes)) {
        set_error(s, "bad d_code");  // a distance code out of range
        continue;
      }
      const int bits = dtree[dc].bits;
      const std::uint32_t value = dtree[dc].code | (d - static_cast<std::uint32_t>(s->dist_base[dc])) << bits;
      const int first_bits = static_cast<int>(parts[i] & 0xFF);
      parts[i] += static_cast<std::uint64_t>(value) << (part_value_shift + first_bits) |
                  static_cast<std::uint64_t>(bits + dist_extra_bits[dc]);
    }
    if (w.pos + 8 + max_symbol_bytes * n <= w.size) {
      // Room for a store after every symbol of the slice: the loop that nearly every slice takes.
      for (std::uint32_t i = 0; i < n; ++i) {
        w.add_part(parts[i]);
        w.drain_fast();
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        w.add_part(parts[i]);
        w.drain();
      }
    }
  }
  w.code(ltree, deflate_end_block);
  w.drain();
  w.finish();
}

// The three header bits of a block: the final-block flag first, then the type.
static inline std::uint32_t block_header(std::uint32_t type, bool last) {
  return type << 1 | (last ? 1u : 0u);
}

static inline std::uint32_t whole_bytes(std::uint32_t bits) {
  return (bits + 7) >> 3;
}

std::uint32_t emit_block(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count, bool last) {
  build_code_tree(s, &s->lit_desc);
  build_code_tree(s, &s->dist_desc);
  const int n = build_codelen_tree(s);

  const std::uint32_t dyn_bytes = whole_bytes(s->dyn_bits + deflate_block_header_bits);
  const std::uint32_t fixed_bytes = whole_bytes(s->fixed_bits + deflate_block_header_bits);
  const std::uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;

  if (count + deflate_stored_length_bytes <= best && bytes != nullptr) {
    // The header bits, padded to a byte, then the length bytes and the block's bytes.
    put_bits(s, block_header(deflate_block_stored, last), deflate_block_header_bits);
    s->estimated_bytes +=
        whole_bytes(s->estimated_bits + deflate_block_header_bits) + deflate_stored_length_bytes + count;
    s->estimated_bits = 0;
    put_stored(s, bytes, count);
  } else {
    if (fixed_bytes == best) {
      put_bits(s, block_header(deflate_block_fixed, last), deflate_block_header_bits);
      emit_symbols(s, s->fixed_lit_tree, s->fixed_dist_tree);
      s->estimated_bits += deflate_block_header_bits + s->fixed_bits;
    } else {
      put_bits(s, block_header(deflate_block_dynamic, last), deflate_block_header_bits);
      put_tree_header(s, s->lit_desc.last_used + 1, s->dist_desc.last_used + 1, n + 1);
      emit_symbols(s, s->lit_tree, s->dist_tree);
      s->estimated_bits += deflate_block_header_bits + s->dyn_bits;
    }
    s->estimated_bytes += s->estimated_bits >> 3;
    s->estimated_bits &= 7;
  }

  if (s->estimated_bytes * 8 + s->estimated_bits != s->bits_sent) set_error(s, "bad compressed size");
  start_block(s);
  if (last) {
    align_output(s);
    // The final byte's padding: the spare bits become a whole byte.
    s->estimated_bytes += whole_bytes(s->estimated_bits);
    s->estimated_bits = 0;
  }
  return s->estimated_bytes + (s->estimated_bits >> 3);
}

}  // namespace deflater
