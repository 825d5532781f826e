// The compressor's whole state for one entry. The fields that callers set come first; the compressor's own
// fields are added by the compressor's implementation.
#pragma once

#include <cstdint>

namespace deflate {

struct deflate_state_t {
  void* owner;                 // handed back as the first argument of write_output
  std::int32_t pack_level;     // 1 to 8
  read_input_t read_input;
  write_output_t write_output;

  // Bit writer: the caller's output buffer.
  unsigned char* out_buffer;
  std::uint32_t out_pos;
  std::uint32_t out_size;

  const char* error_text;  // none, or the text of the latest failed consistency check
};

}  // namespace deflate
