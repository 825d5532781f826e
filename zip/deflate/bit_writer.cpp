// The bit writer: deflate's bit order into the caller's output buffer.
//
// Deflate packs bits from the low bit of each byte upwards, and Huffman codes are sent starting with their
// first bit; the trees therefore hold their codes bit-reversed and the writer only shifts and ORs. Pending
// bits collect in a 32-bit accumulator; once more than 16 are pending, the low 16 go to the buffer as two
// bytes (exactly 16 stay pending, so a byte pair is only stored when it has to be). Because the buffer is
// filled in byte pairs from empty, a full buffer of even size is handed to `write_output` exactly full, and
// the callback sees whole 16384-byte chunks, with shorter ones only at byte alignments: after a stored
// block's header bits, after its four length bytes, and at the end of the stream. A stored block's own bytes
// go to `write_output` straight from the window, without passing through the buffer.
//
// `bits_sent` counts every bit produced, alignment padding and stored bytes included; the block accounting
// of emit_block is checked against it.
//
// `write_output` shows that it took the bytes by setting the count to 0. A call that leaves a non-empty count
// unchanged could not write: that is recorded as "write_output failed". The buffer keeps what it holds and
// the next put offers it again; what does not fit meanwhile is dropped. The count is never left larger than
// the buffer: after a stored block that could not be written, its bytes are dropped and the count reset.
#include "zip/deflate/deflate_internal.h"

namespace deflater {

// Hands the buffer's contents to write_output.
static void flush_buffer(deflate_state_t* s) {
  const std::uint32_t pending = s->out_pos;
  s->write_output(s->owner, s->out_buffer, &s->out_pos);
  if (pending != 0 && s->out_pos != 0) set_error(s, "write_output failed");
}

void put_bits(deflate_state_t* s, std::uint32_t value, int length) {
  if (length < 1 || length > 15) {
    set_error(s, "invalid length");         // a bit count outside 1 to 15
    if (length < 0 || length > 16) return;  // would not fit the accumulator
  }
  s->bits_sent += static_cast<std::uint32_t>(length);
  s->bit_buf |= value << s->bit_count;
  s->bit_count += length;
  if (s->bit_count > 16) {
    put_short(s, s->bit_buf & 0xFFFF);
    s->bit_count -= 16;
    s->bit_buf = value >> (length - s->bit_count);
  }
}

void put_short(deflate_state_t* s, std::uint32_t w) {
  if (s->out_pos >= s->out_size - 1) flush_buffer(s);
  if (s->out_pos < s->out_size - 1) {
    s->out_buffer[s->out_pos++] = static_cast<unsigned char>(w & 0xFF);
    s->out_buffer[s->out_pos++] = static_cast<unsigned char>((w >> 8) & 0xFF);
  }
}

void put_byte(deflate_state_t* s, std::uint32_t b) {
  if (s->out_pos >= s->out_size) flush_buffer(s);
  if (s->out_pos < s->out_size) s->out_buffer[s->out_pos++] = static_cast<unsigned char>(b & 0xFF);
}

void align_output(deflate_state_t* s) {
  if (s->bit_count > 8) {
    put_short(s, s->bit_buf);
  } else if (s->bit_count > 0) {
    put_byte(s, s->bit_buf);
  }
  flush_buffer(s);
  s->bit_buf = 0;
  s->bit_count = 0;
  s->bits_sent = (s->bits_sent + 7) & ~7u;
}

void put_stored(deflate_state_t* s, const std::uint8_t* bytes, std::uint32_t count) {
  align_output(s);
  put_short(s, count & 0xFFFF);
  put_short(s, ~count & 0xFFFF);
  s->bits_sent += 32;
  flush_buffer(s);

  // The count now describes the block's bytes in the window; whatever the buffer still holds is dropped.
  s->out_pos = count;
  s->write_output(s->owner, bytes, &s->out_pos);
  if (s->out_pos != 0) {
    set_error(s, "write_output failed");
    s->out_pos = 0;
  }
  s->bits_sent += 8 * count;
}

}  // namespace deflater
