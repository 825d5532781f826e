/*
 * Runs the compressor once through deflate_start and deflate_run, with the harness_t as the io
 * owner so that both callbacks reach the input, the options, the state and the result.
 * read_callback hands out input clamped to the remaining bytes and to the current piece size.
 * write_callback records every handout and refuses a configured range of non-empty calls.
 * Otherwise it appends the bytes and zeroes the count to show they were taken.
 */
#include "tests/deflate/support/compress_run.h"

#include <algorithm>
#include <cstring>

#include "zip/deflate/deflate.h"

namespace deflate_test {
namespace {

struct harness_t {
  const bytes_t* input = nullptr;
  const run_options_t* options = nullptr;
  std::size_t read_pos = 0;
  // Advances on every read call, even after the end, so read_pieces {1, 7} gives reads of at most
  // 1, 7, 1, 7 bytes.
  std::size_t piece = 0;
  bool ended = false;
  long write_calls = 0;
  deflater::deflate_state_t* state = nullptr;
  run_result_t* result = nullptr;
};

std::uint32_t read_callback(deflater::deflate_state_t* state, unsigned char* buffer,
                            std::uint32_t max_bytes) {
  auto* h = static_cast<harness_t*>(state->owner);
  if (h->ended) h->result->reads_after_end++;
  h->result->smallest_request = std::min(h->result->smallest_request, max_bytes);
  std::size_t n = std::min<std::size_t>(max_bytes, h->input->size() - h->read_pos);
  const auto& pieces = h->options->read_pieces;
  if (!pieces.empty()) n = std::min<std::size_t>(n, pieces[h->piece++ % pieces.size()]);
  if (n == 0) {
    h->ended = true;
    return h->options->end_with_ffffffff ? 0xFFFFFFFFu : 0u;
  }
  std::memcpy(buffer, h->input->data() + h->read_pos, n);
  h->read_pos += n;
  return static_cast<std::uint32_t>(n);
}

void write_callback(void* owner, const unsigned char* buffer, std::uint32_t* count) {
  auto* h = static_cast<harness_t*>(owner);
  chunk_t chunk;
  chunk.size = *count;
  const unsigned char* out = h->state->out_buffer;
  const unsigned char* window = h->state->window;
  chunk.from_buffer = buffer == out;
  // Once either flag is set, no later bytes are taken, so the stream stops growing for the rest of
  // the run.
  if (chunk.from_buffer && *count > h->state->out_size) h->result->oversize_handout = true;
  if (!chunk.from_buffer && !(buffer >= window && buffer + *count <= window + sizeof h->state->window)) {
    h->result->foreign_pointer = true;
  }
  if (*count != 0) {
    const long call = h->write_calls++;
    const auto& o = *h->options;
    // Only non-empty calls are numbered: with refuse_from_call 3 and refuse_until_call 5, calls
    // numbered 3 and 4 (the fourth and fifth non-empty ones) are refused.
    chunk.refused = o.refuse_from_call >= 0 && call >= o.refuse_from_call &&
                    (o.refuse_until_call < 0 || call < o.refuse_until_call);
    if (!chunk.refused && !h->result->oversize_handout && !h->result->foreign_pointer) {
      h->result->stream.insert(h->result->stream.end(), buffer, buffer + *count);
      *count = 0;
    }
  }
  h->result->chunks.push_back(chunk);
}

}  // namespace

run_result_t compress(const bytes_t& input, const run_options_t& options) {
  run_result_t result;
  std::vector<unsigned char> out_buffer(options.out_size);
  // Holds a state made for this run and frees it on return; a state passed in options outlives the
  // run.
  std::unique_ptr<deflater::deflate_state_t> own;
  deflater::deflate_state_t* state = options.state;
  if (state == nullptr) {
    own = deflater::deflate_new();
    state = own.get();
  }
  harness_t h;
  h.input = &input;
  h.options = &options;
  h.state = state;
  h.result = &result;

  const deflater::deflate_io_t io = {&h, read_callback, write_callback, out_buffer.data(), options.out_size};
  deflater::deflate_start(state, options.level, io);
  result.returned = deflater::deflate_run(state);
  result.error_text = state->error_text;
  result.bits_sent = state->bits_sent;
  result.estimated_bytes = state->estimated_bytes;
  result.estimated_bits = state->estimated_bits;
  return result;
}

}  // namespace deflate_test
