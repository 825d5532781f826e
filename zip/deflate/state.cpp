// Creating the state once and readying it for each stream.
#include "zip/deflate/deflate_internal.h"

namespace deflater {

std::unique_ptr<deflate_state_t> deflate_new() {
  // Value-initialisation zero-fills every field and buffer; the constant tables are built once, here.
  std::unique_ptr<deflate_state_t> state(new deflate_state_t());
  ct_init(state.get());
  return state;
}

void deflate_start(deflate_state_t* s, int level, const deflate_io_t& io) {
  s->owner = io.owner;
  s->read_input = io.read_input;
  s->write_output = io.write_output;
  s->error_text = nullptr;

  // The bit writer: the caller's empty buffer, the accumulator empty, nothing sent.
  s->out_buffer = io.out_buffer;
  s->out_pos = 0;
  s->out_size = io.out_size;
  s->bit_buf = 0;
  s->bit_count = 0;
  s->bits_sent = 0;

  ct_start_stream(s);
  match_init(s, level);  // sets pack_level and reads the first input
}

}  // namespace deflater
