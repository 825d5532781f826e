// The deflate compressor: turns one entry's bytes into a raw deflate stream (RFC 1951), pulling input and
// pushing output through two callbacks. One heap state per entry holds every buffer; nothing is allocated
// while it works. A failed consistency check records its text in error_text and the work goes on.
//
// Calls, in order, for each entry:
//   1. deflate_new()                 a state with every byte zero
//   2. set owner, pack_level, read_input, write_output, error_text = nullptr, and the output buffer:
//      out_buffer, out_pos = 0, out_size (bit accumulator empty, bits_sent 0: already so in a zeroed state)
//   3. ct_init(state)
//   4. match_init(state, level, &flags)    ORs the deflate option bits into the ZIP flag word
//   5. deflate_run(state)                  the stream's size in bytes
//   6. error_text set means the entry failed
//   7. the state is freed (the unique_ptr)
//
// zlib declares a global function deflate(): a source file cannot include both <zlib.h> and this header
// (tests that check streams with zlib keep the zlib calls in a file of their own).
#pragma once

#include <cstdint>
#include <memory>

namespace deflate {

struct deflate_state_t;

// Copies up to max_bytes input bytes into buffer; 0 (or 0xFFFFFFFF) is the end of input, after which it is
// never called again. It gets the state itself and reaches its container through state->owner.
using read_input_t = std::uint32_t (*)(deflate_state_t* state, unsigned char* buffer,
                                       std::uint32_t max_bytes);

// Takes *count bytes from buffer and sets *count to 0 to show it took them (nothing to do when *count is 0).
// Leaving *count unchanged means nothing could be written.
using write_output_t = void (*)(void* owner, const unsigned char* buffer, std::uint32_t* count);

std::unique_ptr<deflate_state_t> deflate_new();

void ct_init(deflate_state_t* state);
void match_init(deflate_state_t* state, int level, std::uint16_t* flags);
std::uint32_t deflate_run(deflate_state_t* state);

}  // namespace deflate

// The full definition of deflate_state_t, with the fields callers set (owner, pack_level, read_input,
// write_output, out_buffer, out_pos, out_size, error_text), is in deflate_state.h.
#include "zip/deflate/deflate_state.h"
