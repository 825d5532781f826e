// The deflate compressor: turns one entry's bytes into a raw deflate stream (RFC 1951), pulling input and
// pushing output through two callbacks. One heap state holds every buffer and serves any number of entries
// in turn; nothing is allocated while it works. A failed consistency check records its text in error_text and
// the work goes on.
//
// Calls:
//   deflate_new()                          once: a state with its constant tables built (ct_init)
//   then for each entry:
//   deflate_start(state, level, io)        the caller's fields, the level (the only place it is given) and a
//                                          fresh stream: bit writer, block and match finder as far as the new
//                                          stream can see them
//   deflate_run(state)                     the stream's size in bytes; error_text set means the entry failed
//
// An entry's stream does not depend on what the state compressed before: deflate_start resets every field
// the coding reads before writing it, and the leftovers it does not clear (old window bytes beyond the new
// input, chain links of positions the new entry has not inserted) are never followed (see match_init).
//
// The namespace is deflater, not deflate: zlib declares a global function deflate(), and the tests and
// benchmarks that check our streams against zlib include both headers.
#pragma once

#include <cstdint>
#include <memory>

namespace deflater {

struct deflate_state_t;

// Copies up to max_bytes input bytes into buffer; 0 (or 0xFFFFFFFF) is the end of input, after which it is
// never called again. It gets the state itself and reaches its container through state->owner.
using read_input_t = std::uint32_t (*)(deflate_state_t* state, unsigned char* buffer,
                                       std::uint32_t max_bytes);

// Takes *count bytes from buffer and sets *count to 0 to show it took them (nothing to do when *count is 0).
// Leaving *count unchanged means nothing could be written.
using write_output_t = void (*)(void* owner, const unsigned char* buffer, std::uint32_t* count);

// Where one entry's bytes come from and go: owner is handed to both callbacks (read_input reaches it through
// state->owner); the output buffer out_buffer of out_size bytes belongs to the caller.
struct deflate_io_t {
  void* owner;
  read_input_t read_input;
  write_output_t write_output;
  unsigned char* out_buffer;
  std::uint32_t out_size;
};

// Levels: 1 is the fastest, 8 packs hardest.
inline constexpr int deflate_min_level = 1;
inline constexpr int deflate_max_level = 8;

std::unique_ptr<deflate_state_t> deflate_new();

// Readies the state for a new stream at level (1 to 8; anything else records "bad pack level") and reads the
// first input.
void deflate_start(deflate_state_t* state, int level, const deflate_io_t& io);

std::uint32_t deflate_run(deflate_state_t* state);

// The steps of deflate_start, reachable for tests that drive the coding half by hand.
void ct_init(deflate_state_t* state);          // constant tables and fixed trees; then as ct_start_stream
void ct_start_stream(deflate_state_t* state);  // compressed-size counters to 0, the first block begun
void match_init(deflate_state_t* state, int level);

}  // namespace deflater

// The full definition of deflate_state_t is in deflate_state.h.
#include "zip/deflate/deflate_state.h"
