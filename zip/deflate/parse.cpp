// Parsing: deciding, position by position, between a literal and a match, and where blocks end.
//
// The greedy parse (levels 1 to 3) takes the longest match at the current position as soon as it is found.
// Short matches have their inner positions inserted into the hash chains; behind a match longer than
// `lazy_limit` the inner positions are skipped and the hash is primed afresh at the next position.
//
// The lazy parse (levels 4 to 8) holds each match back for one position: it also searches at the next
// position, and only a strictly longer match there displaces the held one, which then shrinks to a literal.
// A search only runs while the held match is shorter than `lazy_limit`, and looks for something longer
// than the held match (`held_len`). A match of exactly three bytes farther than 4096 bytes back costs more
// than three literals, so it is dropped. Because every decision waits one position, a literal is written
// one position late (`have_literal`), and a match is written when the parse stands one past its start.
//
// Both parses hand each symbol to ct_tally, which answers whether the block should end; a block then goes
// out with the bytes from `block_origin` to the current position, and the next block starts there. Near the
// end of input, matches are cut to the bytes that remain and `stop_len` drops to the lookahead.
//
// The local `candidate` (the chain head found by the last hash insert) is a window position and therefore
// moves with the window when refill_window slides it; one that falls out of the window is dropped. A
// candidate left unmoved could, after a slide at the very end of input, point at or past the coding
// position and trip the search's consistency check. Moving it changes no output: at that point fewer than
// three bytes remain, so no match could be taken anyway.
#include "zip/deflate/deflate_internal.h"

namespace deflater {

// Ends the current block at cur_pos. Its bytes are only handed on while all of them are in the window.
static std::uint32_t end_block(deflate_state_t* s, bool last) {
  const std::uint8_t* bytes = s->block_origin >= 0 ? s->window + s->block_origin : nullptr;
  const auto count = static_cast<std::uint32_t>(static_cast<std::int64_t>(s->cur_pos) - s->block_origin);
  return emit_block(s, bytes, count, last);
}

// refill_window, keeping the parse's candidate on the same bytes across a slide.
static void refill(deflate_state_t* s, std::uint32_t& candidate) {
  const std::uint32_t before = s->cur_pos;
  refill_window(s);
  const std::uint32_t moved = before - s->cur_pos;
  if (moved != 0) candidate = candidate >= moved ? candidate - moved : 0;
}

static inline std::uint32_t min_u32(std::uint32_t a, std::uint32_t b) {
  return a < b ? a : b;
}

// hash_insert for every position from first to last (none when last < first); returns the candidate of the
// last one inserted, or `candidate` when there was none. The hash and the table addresses stay in registers.
static inline std::uint32_t insert_run(deflate_state_t* s, std::uint32_t first, std::uint32_t last,
                                       std::uint32_t candidate) {
  if (last < first) return candidate;
  const std::uint8_t* const window = s->window;
  std::uint16_t* const heads = s->hash_heads;
  std::uint64_t* const chain = s->hash_chain;
  std::uint32_t hash = s->hash;
  for (std::uint32_t p = first; p <= last; ++p) {
    hash = ((hash << deflate_hash_shift) ^ window[p + 2]) & deflate_hash_mask;
    candidate = heads[hash];
    chain[p & deflate_hash_mask] = chain[candidate & deflate_hash_mask] << 16 | candidate;
    heads[hash] = static_cast<std::uint16_t>(p);
  }
  s->hash = hash;
  return candidate;
}

static void lower_stop_len(deflate_state_t* s) {
  if (s->stop_len > static_cast<std::int32_t>(s->lookahead))
    s->stop_len = static_cast<std::int32_t>(s->lookahead);
}

std::uint32_t deflate_run(deflate_state_t* s) {
  return s->pack_level <= 3 ? deflate_greedy(s) : deflate_lazy(s);
}

std::uint32_t deflate_lazy(deflate_state_t* s) {
  std::uint32_t candidate = 0;
  std::uint32_t cur_len = deflate_min_match - 1;
  bool have_literal = false;
  bool inserted = false;  // cur_pos went into the chains ahead of the last search, or behind the last match

  while (s->lookahead != 0) {
    if (!inserted && s->lookahead >= deflate_min_match) candidate = hash_insert(s, s->cur_pos);
    // The next position goes into the chains now, before this position's search rather than after it, so
    // that its two dependent loads (head, then the head's record) overlap the search instead of waiting for
    // its outcome. The order changes nothing: with four bytes waiting, the next position is inserted on
    // every path (as the next literal's position, or as the first inner position of the held match), and
    // the search cannot see it: a walk only goes back from its candidate, to earlier positions, and the
    // record slot the insert writes was that of a position beyond the distance limit.
    std::uint32_t next_candidate = candidate;
    inserted = s->lookahead > deflate_min_match;
    if (inserted) next_candidate = hash_insert(s, s->cur_pos + 1);

    s->held_len = cur_len;
    const std::uint32_t held_pos = s->match_pos;
    cur_len = deflate_min_match - 1;

    if (candidate != 0 && s->held_len < s->lazy_limit && s->cur_pos - candidate <= deflate_max_dist) {
      lower_stop_len(s);
      cur_len = min_u32(match_search(s, candidate), s->lookahead);
      if (cur_len == deflate_min_match && s->cur_pos - s->match_pos > deflate_too_far)
        cur_len = deflate_min_match - 1;
    }

    if (s->held_len >= deflate_min_match && cur_len <= s->held_len) {
      // The held match, starting at cur_pos - 1, wins.
      const std::uint32_t last = s->cur_pos + s->lookahead - deflate_min_match;
      const bool full = ct_tally(s, s->cur_pos - 1 - held_pos, s->held_len - deflate_min_match);
      s->lookahead -= s->held_len - 1;
      const std::uint32_t match_end = s->cur_pos - 1 + s->held_len;
      // The run goes on to match_end, the next turn's position, while the hash is in a register: that turn
      // would insert it first thing anyway, when three bytes are left there.
      candidate = insert_run(s, s->cur_pos + 2, min_u32(match_end, last), next_candidate);
      s->cur_pos = match_end;
      inserted = match_end <= last;
      have_literal = false;
      cur_len = deflate_min_match - 1;
      if (full) {
        end_block(s, false);
        s->block_origin = static_cast<std::int32_t>(s->cur_pos);
      }
    } else if (have_literal) {
      // The byte before cur_pos goes out as a literal; a block ending here ends right after it.
      if (ct_tally(s, 0, s->window[s->cur_pos - 1])) {
        end_block(s, false);
        s->block_origin = static_cast<std::int32_t>(s->cur_pos);
      }
      candidate = next_candidate;
      ++s->cur_pos;
      --s->lookahead;
    } else {
      have_literal = true;
      candidate = next_candidate;
      ++s->cur_pos;
      --s->lookahead;
    }

    if (s->lookahead < deflate_min_lookahead) refill(s, candidate);
  }

  if (have_literal) ct_tally(s, 0, s->window[s->cur_pos - 1]);
  return end_block(s, true);
}

std::uint32_t deflate_greedy(deflate_state_t* s) {
  s->held_len = deflate_min_match - 1;
  std::uint32_t candidate = 0;
  std::uint32_t cur_len = 0;

  while (s->lookahead != 0) {
    if (s->lookahead >= deflate_min_match) candidate = hash_insert(s, s->cur_pos);

    if (candidate != 0 && s->cur_pos - candidate <= deflate_max_dist) {
      lower_stop_len(s);
      cur_len = min_u32(match_search(s, candidate), s->lookahead);
    }

    bool full;
    if (cur_len >= deflate_min_match) {
      full = ct_tally(s, s->cur_pos - s->match_pos, cur_len - deflate_min_match);
      s->lookahead -= cur_len;
      if (cur_len <= s->lazy_limit && s->lookahead >= deflate_min_match) {
        for (std::uint32_t p = s->cur_pos + 1; p <= s->cur_pos + cur_len - 1; ++p)
          candidate = hash_insert(s, p);
        s->cur_pos += cur_len;
      } else {
        // Inner positions of a long match are not inserted; the hash restarts behind it.
        s->cur_pos += cur_len;
        s->hash = s->window[s->cur_pos];
        s->hash = ((s->hash << deflate_hash_shift) ^ s->window[s->cur_pos + 1]) & deflate_hash_mask;
      }
      cur_len = 0;
    } else {
      full = ct_tally(s, 0, s->window[s->cur_pos]);
      --s->lookahead;
      ++s->cur_pos;
    }

    if (full) {
      end_block(s, false);
      s->block_origin = static_cast<std::int32_t>(s->cur_pos);
    }
    if (s->lookahead < deflate_min_lookahead) refill(s, candidate);
  }

  return end_block(s, true);
}

}  // namespace deflater
