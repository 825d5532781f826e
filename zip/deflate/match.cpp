// Match finder: the sliding window, its hash chains and the longest-match search.
//
// Input is read into a 64 KiB window made of two 32 KiB halves. The parse codes the window from `cur_pos`
// on; `lookahead` bytes behind it have been read but not coded. Whenever fewer than 262 bytes are waiting
// (one longest match of 258 plus the three bytes a hash needs, plus one), refill_window reads more; once the
// coding position has passed 65274 (a half plus the farthest distance, 32506) the upper half is copied down
// over the lower one and every stored position moves down by 32768. History so always reaches at least
// 32506 bytes back, and a search never looks past the window's end.
//
// Every position is hashed on its next three bytes: the rolling hash shifts in one byte at a time (shift 5,
// 15 bits), so after three updates it depends on exactly those three bytes. `hash_heads` holds, per hash
// value, the latest position inserted with it; `hash_chain[p mod 32768]` holds the head that p displaced, so
// following links from a head visits earlier positions with the same hash, newest first. The value 0 means
// "none", which is why window position 0 never serves as a match source. The slide rewrites heads and links
// (positions that fall out of the lower half become 0), so a link is always a valid window position.
//
// match_walk walks one chain. A candidate is dismissed with two word comparisons: first of the word ending
// at the current best length, where a candidate that cannot do better most likely differs, then of the word
// at its start. The words are as wide as the best length allows (2 bytes while it is 2, 4 bytes up to 6,
// 8 bytes from 7 on): a candidate that differs anywhere in its first best + 1 bytes cannot be longer, so the
// wider tests dismiss more candidates without changing any decision. Candidates that survive are compared
// forward from their third byte on, eight bytes at a time (two positions with the same 15-bit hash and equal
// first two bytes agree in the third as well). The walk ends after `chain_limit` candidates (a quarter of
// that behind a held match of `reduce_len` or more), at the distance limit, or as soon as a match reaches
// `stop_len`.
//
// On incompressible input most searches have nothing held (best length 2) and one or two candidates in reach,
// whose first bytes differ from those at the coding position. The walk would test them and find nothing;
// match_search (inline in the parse) answers such a search itself, with the walk's tests (its two word tests
// amount to the first three bytes), before the call of the walk (match_walk) and its set-up, which cost
// several times as much.
//
// Besides its link, each inserted position records the candidates two, three and four steps along its chain:
// `hash_chain[p mod 32768]` is a 64-bit record of four 16-bit positions, the link in the low lane. Inserting
// p is one load and one store: p's record is its candidate's record moved up one lane, with the candidate
// in the low lane. The walk keeps four candidates in hand and loads the ones four steps beyond them together,
// so it waits for one memory load per four candidates instead of one per candidate.
//
// One state serves one entry after another, and each stream must come out as from a state never used. Of
// the match finder's tables only `hash_heads` needs clearing: every walk starts at a head, a head only leads
// to positions inserted in this stream, and every link or record lane the walk follows was written when such
// a position was inserted (one read from an older stream is only ever loaded ahead, never followed: a walk
// stops at the link before it). Old window bytes beyond the new input are compared, as the bytes of the
// stream's own earlier content are, only where the parse cuts the result to the lookahead anyway: the early
// tests read no further than the best length, which stays below `stop_len`, lowered to the lookahead. The
// heads are cleared where the last stream set them: when it was very short, the positions it inserted are
// still in the window, so hashing each of them again finds every head it set, at less cost than clearing all
// 32768; after a longer stream (every stream that slid the window is one) they are all cleared.
#include <cstring>

#include "zip/deflate/deflate_internal.h"

namespace deflater {

// Rows for levels 1 to 8: reduce_len, lazy_limit, stop_len, chain_limit.
const level_row_t level_params[deflate_max_level] = {
    {4, 4, 8, 4},          // 1  greedy
    {4, 5, 16, 8},         // 2  greedy
    {4, 6, 32, 32},        // 3  greedy
    {4, 4, 16, 16},        // 4  lazy
    {8, 16, 32, 32},       // 5  lazy
    {8, 16, 128, 128},     // 6  lazy
    {8, 32, 128, 256},     // 7  lazy
    {32, 128, 258, 1024},  // 8  lazy
};

static_assert(deflate_max_dist == deflate_window_half - deflate_min_lookahead, "distance limit");
static_assert(deflate_slide_point == deflate_window_half + deflate_max_dist, "slide point");
static_assert(deflate_min_lookahead == deflate_max_match + deflate_min_match + 1, "lookahead floor");
static_assert((deflate_hash_mask + 1) == deflate_hash_size, "hash mask");

static inline std::uint32_t hash_update(std::uint32_t hash, std::uint8_t byte) {
  return ((hash << deflate_hash_shift) ^ byte) & deflate_hash_mask;
}

static inline bool is_input_end(std::uint32_t n) {
  return n == 0 || n == deflate_input_end;
}

// Streams of up to this many bytes have their heads cleared one by one, longer ones all at once. Hashing
// again costs a store to a scattered head per position, the memset a fixed run of wide stores over 64 KiB;
// from about 2 KiB on the memset is the faster (and a stream of a few KiB has set a head in nearly every
// line of the table anyway). A stream that slid the window ends with more than deflate_max_dist bytes in it,
// so it always takes the memset.
constexpr std::uint32_t deflate_clear_by_hash_limit = 2048;
static_assert(deflate_clear_by_hash_limit < deflate_slide_point - deflate_window_half,
              "a slid stream is long");

using hash_bytes_t = std::uint8_t __attribute__((vector_size(8)));
using hash_lanes_t = std::uint16_t __attribute__((vector_size(16)));

// Sets every hash head of the last stream back to 0 (none). The heads are all 0 in a new state, whose
// cur_pos and lookahead are 0 as well.
static void clear_hash_heads(deflate_state_t* s) {
  const std::uint32_t end = s->cur_pos + s->lookahead;  // bytes of the last stream still in the window
  if (end > deflate_clear_by_hash_limit) {
    std::memset(s->hash_heads, 0, sizeof s->hash_heads);
    return;
  }
  // A position p was inserted, if at all, with the hash of its three bytes p, p + 1, p + 2. Eight hashes at
  // a time in 16-bit lanes, from three overlapping 8-byte loads; the stores then take one step each.
  const std::uint8_t* const w = s->window;
  std::uint32_t p = 0;
  for (; p + 2 + sizeof(hash_bytes_t) <= end; p += sizeof(hash_bytes_t)) {
    hash_bytes_t b0, b1, b2;
    std::memcpy(&b0, w + p, sizeof b0);
    std::memcpy(&b1, w + p + 1, sizeof b1);
    std::memcpy(&b2, w + p + 2, sizeof b2);
    const hash_lanes_t h = ((__builtin_convertvector(b0, hash_lanes_t) << (2 * deflate_hash_shift)) ^
                            (__builtin_convertvector(b1, hash_lanes_t) << deflate_hash_shift) ^
                            __builtin_convertvector(b2, hash_lanes_t)) &
                           deflate_hash_mask;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < sizeof(hash_bytes_t); ++i) s->hash_heads[h[i]] = 0;
  }
  for (; p + 2 < end; ++p) {
    const std::uint32_t h = ((static_cast<std::uint32_t>(w[p]) << (2 * deflate_hash_shift)) ^
                             (static_cast<std::uint32_t>(w[p + 1]) << deflate_hash_shift) ^ w[p + 2]) &
                            deflate_hash_mask;
    s->hash_heads[h] = 0;
  }
}

void match_init(deflate_state_t* s, int level) {
  int row = level;
  s->pack_level = level;
  if (level < deflate_min_level || level > deflate_max_level) {
    set_error(s, "bad pack level");
    row = level < deflate_min_level ? deflate_min_level : deflate_max_level;  // the table is only read inside
  }
  clear_hash_heads(s);
  s->match_pos = 0;

  const level_row_t& p = level_params[row - 1];
  s->lazy_limit = p.lazy_limit;
  s->reduce_len = p.reduce_len;
  s->stop_len = p.stop_len;
  s->chain_limit = p.chain_limit;

  s->cur_pos = 0;
  s->block_origin = 0;

  s->lookahead = s->read_input(s, s->window, deflate_window_size);
  if (is_input_end(s->lookahead)) {
    s->at_end = 1;
    s->lookahead = 0;
    return;
  }
  s->at_end = 0;
  if (s->lookahead < deflate_min_lookahead) refill_window(s);

  s->hash = s->window[0];
  s->hash = hash_update(s->hash, s->window[1]);
}

// Moves stored positions down by half a window; those that fall out of it become 0 (none). Positions are
// 16-bit lanes (the chain records hold four each); a lane keeps its low 15 bits when its top bit is set.
// A vector of lanes at a time, which the compilers do not manage on their own: 16 bytes (plain SSE2), or 32
// where the processor has AVX2. The slide rewrites 320 KB per 32 KB of input, and on data that is almost all
// long matches it takes a sixth of the time; the wider stores halve it.
// (The vector types are spelled out: a vector_size that depends on a template argument is dropped by gcc.)
using lanes16_t = std::uint16_t __attribute__((vector_size(16)));
using lanes32_t = std::uint16_t __attribute__((vector_size(32)));

template <typename lanes_t>
static inline void slide_lanes(unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; i += sizeof(lanes_t)) {
    lanes_t x;
    std::memcpy(&x, bytes + i, sizeof x);
    const lanes_t upper = -(x >> 15);  // all ones where x >= 32768
    x = (x & 0x7FFF) & upper;
    std::memcpy(bytes + i, &x, sizeof x);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static void slide_lanes_avx2(unsigned char* bytes, std::size_t size) {
  slide_lanes<lanes32_t>(bytes, size);
}
static const bool have_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

template <typename T, std::uint32_t N>
static void slide_positions(T (&v)[N]) {
  static_assert(deflate_window_half == 0x8000 && deflate_window_size == 0x10000 && sizeof v % 32 == 0,
                "positions fit in 16 bits, the top bit is the upper half, whole vectors");
  auto* const bytes = reinterpret_cast<unsigned char*>(v);
#if defined(__x86_64__) || defined(__i386__)
  if (have_avx2) {
    slide_lanes_avx2(bytes, sizeof v);
    return;
  }
#endif
  slide_lanes<lanes16_t>(bytes, sizeof v);
}

static void slide_window(deflate_state_t* s) {
  std::memcpy(s->window, s->window + deflate_window_half, deflate_window_half);
  s->match_pos -= deflate_window_half;  // may wrap; only read again after a new search sets it
  s->cur_pos -= deflate_window_half;
  s->block_origin -= static_cast<std::int32_t>(deflate_window_half);
  slide_positions(s->hash_heads);
  slide_positions(s->hash_chain);
}

void refill_window(deflate_state_t* s) {
  do {
    std::uint32_t room = deflate_window_size - s->lookahead - s->cur_pos;
    if (s->cur_pos >= deflate_slide_point) {
      slide_window(s);  // also after the input has ended
      room += deflate_window_half;
    }
    if (s->at_end) return;
    if (room < 2) set_error(s, "more < 2");  // less than 2 bytes of room for input

    const std::uint32_t n = s->read_input(s, s->window + s->cur_pos + s->lookahead, room);
    if (is_input_end(n)) {
      s->at_end = 1;
    } else {
      s->lookahead += n;
    }
  } while (s->lookahead < deflate_min_lookahead && !s->at_end);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word comparisons count bytes from the low end");

template <typename word_t>
static inline word_t load_word(const std::uint8_t* p) {
  word_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes from offset 3 on that m and scan have in common, plus 3, at most deflate_max_match. Eight bytes per
// step; the first differing byte is the lowest set byte of the difference. The last step reads up to offset
// 258, which the search's window check keeps inside the window.
static inline std::uint32_t match_length(const std::uint8_t* m, const std::uint8_t* scan) {
  static_assert((deflate_max_match - 3 + 7) / 8 * 8 + 3 == deflate_max_match + 1, "last step ends at 258");
  std::uint32_t k = 3;
  do {
    const std::uint64_t diff = load_word<std::uint64_t>(m + k) ^ load_word<std::uint64_t>(scan + k);
    if (diff != 0) {
      k += static_cast<std::uint32_t>(__builtin_ctzll(diff)) >> 3;
      return k < deflate_max_match ? k : deflate_max_match;
    }
    k += 8;
  } while (k < deflate_max_match);
  return deflate_max_match;
}

// Candidates a walk holds in hand: it tests them one after the other while the records of all four are
// loaded at once, each giving the candidate four steps along from it (the record's top lane).
constexpr int candidates_in_hand = 4;

// One chain walk in progress: the candidates in hand (hand[0] is tested next, hand[i] lies i steps further
// along the chain), the candidates still allowed, and the best match so far.
struct walk_t {
  std::uint32_t hand[candidates_in_hand];
  std::uint32_t chain_left;
  std::uint32_t best;
  std::uint32_t match_pos;
};

// What a walk compares against and where it must stop.
struct walk_limits_t {
  deflate_state_t* s;
  const std::uint8_t* window;
  const std::uint64_t* chain;
  std::uint32_t cur;
  std::uint32_t limit;
  std::uint32_t stop_len;
};

// Walks the chain with early tests of word_t width: a candidate can only beat best when its bytes 0 to best
// all agree with those at cur, so it is dismissed when the word ending at byte best differs, or the word at
// byte 0. Dismissing only candidates that cannot beat best keeps every decision of the byte-wise tests. Needs
// best >= sizeof(word_t) - 1. Returns true when the walk has ended, false when best has grown to `widen_at`
// or beyond and a wider word can take over with the same candidate state.
template <typename word_t>
static inline bool walk_chain(const walk_limits_t& q, walk_t& w, std::uint32_t widen_at) {
  constexpr std::uint32_t word_bytes = sizeof(word_t);
  const std::uint8_t* const window = q.window;
  const std::uint8_t* const scan = window + q.cur;
  const std::uint64_t* const chain = q.chain;
  const auto four_on = [chain](std::uint32_t candidate) {
    return static_cast<std::uint32_t>(chain[candidate & deflate_hash_mask] >> 48);
  };
  const std::uint32_t limit = q.limit;
  const std::uint32_t stop_len = q.stop_len;
  const word_t scan_start = load_word<word_t>(scan);
  std::uint32_t best = w.best;
  word_t scan_end = load_word<word_t>(scan + best - (word_bytes - 1));
  const std::uint8_t* end_base =
      window + best - (word_bytes - 1);  // + a candidate: its word ending at byte best
  std::uint32_t match_pos = w.match_pos;

  enum { GO_ON, STOP, WIDEN };
  // Tests one candidate; STOP when best has reached stop_len, WIDEN when it has reached widen_at.
  const auto examine = [&](std::uint32_t candidate) {
    // Most candidates fail here; the rest of the test is laid out away from the walk.
    if (__builtin_expect(load_word<word_t>(end_base + candidate) != scan_end, 1)) return GO_ON;
    if (load_word<word_t>(window + candidate) != scan_start) return GO_ON;
    const std::uint32_t length = match_length(window + candidate, scan);
    if (q.cur + length > deflate_window_size)
      set_error(q.s, "wild scan");  // a comparison read past the window
    if (length <= best) return GO_ON;
    match_pos = candidate;
    best = length;
    if (best >= stop_len) return STOP;
    scan_end = load_word<word_t>(scan + best - (word_bytes - 1));
    end_base = window + best - (word_bytes - 1);
    return best >= widen_at ? WIDEN : GO_ON;
  };
  const auto finish = [&]() {
    w.best = best;
    w.match_pos = match_pos;
    return true;
  };
  // Hands the walk to a wider word: h0 to h3 are the new hand, h0 not yet tested.
  const auto widen = [&](std::uint32_t h0, std::uint32_t h1, std::uint32_t h2, std::uint32_t h3,
                         std::uint32_t chain_left) {
    w.hand[0] = h0;
    w.hand[1] = h1;
    w.hand[2] = h2;
    w.hand[3] = h3;
    w.chain_left = chain_left;
    w.best = best;
    w.match_pos = match_pos;
    return false;
  };

  // The hand in four locals (an array here costs the walk measurably: the compilers keep part of it in
  // memory): cand0 is tested next, cand1 to cand3 lie one to three steps further along the chain. beyond0
  // to beyond3 are the four after them, each four steps along from the candidate of the same number.
  std::uint32_t cand0 = w.hand[0];
  std::uint32_t cand1 = w.hand[1];
  std::uint32_t cand2 = w.hand[2];
  std::uint32_t cand3 = w.hand[3];
  std::uint32_t chain_left = w.chain_left;
  // A round tests the whole hand while more than a hand is allowed, so no candidate needs the count test.
  // The four records past the hand are loaded first, so the walk waits for one memory load per four
  // candidates. A candidate is only followed once the ones before it have passed the distance limit: a
  // position that fell out of reach may have been inserted again since, and its record then leads elsewhere.
  while (chain_left > candidates_in_hand) {
    const std::uint32_t beyond0 = four_on(cand0);
    const std::uint32_t beyond1 = four_on(cand1);
    const std::uint32_t beyond2 = four_on(cand2);
    const std::uint32_t beyond3 = four_on(cand3);
    int r = examine(cand0);
    if (r == STOP || !(cand1 > limit)) return finish();
    if (r == WIDEN) return widen(cand1, cand2, cand3, beyond0, chain_left - 1);
    r = examine(cand1);
    if (r == STOP || !(cand2 > limit)) return finish();
    if (r == WIDEN) return widen(cand2, cand3, beyond0, beyond1, chain_left - 2);
    r = examine(cand2);
    if (r == STOP || !(cand3 > limit)) return finish();
    if (r == WIDEN) return widen(cand3, beyond0, beyond1, beyond2, chain_left - 3);
    r = examine(cand3);
    if (r == STOP || !(beyond0 > limit)) return finish();
    if (r == WIDEN) return widen(beyond0, beyond1, beyond2, beyond3, chain_left - 4);
    cand0 = beyond0;
    cand1 = beyond1;
    cand2 = beyond2;
    cand3 = beyond3;
    chain_left -= candidates_in_hand;
  }
  // The last few allowed candidates, one at a time; the hand moves up by one step each.
  for (;;) {
    const int r = examine(cand0);
    if (r == STOP || !(cand1 > limit && --chain_left != 0)) return finish();
    const std::uint32_t beyond0 = four_on(cand0);
    if (r == WIDEN) return widen(cand1, cand2, cand3, beyond0, chain_left);
    cand0 = cand1;
    cand1 = cand2;
    cand2 = cand3;
    cand3 = beyond0;
  }
}

// The walk behind match_search's quick answer (deflate_internal.h).
std::uint32_t match_walk(deflate_state_t* s, std::uint32_t candidate) {
  std::uint32_t chain_left = s->chain_limit;
  if (s->held_len >= s->reduce_len) chain_left >>= 2;
  const std::uint32_t best = s->held_len;
  const std::uint32_t cur = s->cur_pos;
  const std::uint32_t limit = cur > deflate_max_dist ? cur - deflate_max_dist : 0;

  if (cur > deflate_window_size - deflate_min_lookahead) {
    // The invariants of refill_window make this impossible; without room for a longest match behind cur
    // the comparisons would leave the window, so this search finds nothing.
    set_error(s, "insufficient lookahead");  // no room for a longest match behind the coding position
    return best;
  }
  // Positions enter the chains in increasing order, so every link leads to an earlier position: only the
  // first candidate can fail to lie before cur.
  std::uint32_t c = candidate;
  if (c >= cur) {
    set_error(s, "no future");  // a chain candidate not before the coding position, passed over
    c = static_cast<std::uint16_t>(s->hash_chain[c & deflate_hash_mask]);
    if (!(c > limit && --chain_left != 0)) return best;
  }

  const auto stop_len = static_cast<std::uint32_t>(s->stop_len < 0 ? 0 : s->stop_len);
  const walk_limits_t q = {s, s->window, s->hash_chain, cur, limit, stop_len};
  const std::uint64_t links = s->hash_chain[c & deflate_hash_mask];
  walk_t w = {{c, static_cast<std::uint16_t>(links), static_cast<std::uint16_t>(links >> 16),
               static_cast<std::uint16_t>(links >> 32)},
              chain_left,
              best,
              s->match_pos};
  // Wider early tests once best allows them: 16 bits below 3, 32 bits below 7, 64 bits from 7 on.
  bool done = false;
  if (w.best < 3) done = walk_chain<std::uint16_t>(q, w, 3);
  if (!done && w.best < 7) done = walk_chain<std::uint32_t>(q, w, 7);
  if (!done) walk_chain<std::uint64_t>(q, w, deflate_max_match + 1);
  s->match_pos = w.match_pos;
  return w.best;
}

}  // namespace deflater
