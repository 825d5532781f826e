// Runs the compressor the way the archive writer does (deflate_start, deflate_run) over a byte vector, in a
// new state or one that has served other streams before, with knobs for how input arrives and how output is
// taken, and records everything the callbacks saw.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/deflate/support/sample_data.h"

namespace deflater {
struct deflate_state_t;
}

namespace deflate_test {

struct run_options_t {
  int level = 8;
  std::vector<std::uint32_t> read_pieces;  // sizes handed out in turn (cycled); empty: as much as asked
  bool end_with_ffffffff = false;          // report the end of input as 0xFFFFFFFF instead of 0
  std::uint32_t out_size = 16384;
  long refuse_from_call = -1;   // write_output leaves the count unchanged from this non-empty call on
  long refuse_until_call = -1;  // ... and takes bytes again from this one on (-1: never)
  deflater::deflate_state_t* state = nullptr;  // a state to use again; null: a new one for this run
};

struct chunk_t {
  std::uint32_t size = 0;
  bool from_buffer = false;  // out_buffer, otherwise the window (a stored block's bytes)
  bool refused = false;
};

struct run_result_t {
  bytes_t stream;              // every byte write_output took
  std::uint32_t returned = 0;  // deflate_run's result
  const char* error_text = nullptr;
  std::vector<chunk_t> chunks;  // every write_output call, empty ones included
  std::uint32_t bits_sent = 0;
  std::uint32_t estimated_bytes = 0;
  std::uint32_t estimated_bits = 0;
  bool oversize_handout = false;  // write_output was given more from out_buffer than it holds
  bool foreign_pointer = false;   // write_output was given a pointer outside out_buffer and the window
  int reads_after_end = 0;        // read_input calls after it reported the end
  std::uint32_t smallest_request = 0xFFFFFFFF;  // smallest max_bytes read_input was asked for
};

run_result_t compress(const bytes_t& input, const run_options_t& options = {});

inline run_options_t at_level(int level) {
  run_options_t o;
  o.level = level;
  return o;
}

}  // namespace deflate_test
