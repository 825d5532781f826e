// A small, independent raw-deflate decoder (RFC 1951) for the compressor's tests. Besides the data it
// records how the stream is made: every block's type, position and code lengths, and every symbol, so
// that tests can check what was sent rather than trust the encoder's own counters. Runs on both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace deflate_test {

enum block_type_t { BLOCK_STORED = 0, BLOCK_FIXED = 1, BLOCK_DYNAMIC = 2 };

struct block_info_t {
  int type = 0;
  bool final = false;
  std::size_t bit_begin = 0;   // first bit of the block header in the stream
  std::size_t bit_end = 0;     // one past the block's last bit (before any alignment)
  std::size_t data_begin = 0;  // the block's first byte in the decoded data
  std::size_t data_end = 0;
  std::size_t literals = 0;
  std::size_t matches = 0;
  // Dynamic blocks: the header counts and the code lengths it describes.
  int hlit = 0, hdist = 0, hclen = 0;
  std::vector<int> lit_lengths, dist_lengths;
};

struct symbol_t {
  int code = 0;    // literal/length symbol as sent: 0-255 literal, 257-285 length
  int length = 0;  // 0 for a literal
  int distance = 0;
  std::size_t block = 0;  // index into blocks
};

struct inflate_result_t {
  bool ok = false;
  std::string error;
  std::vector<unsigned char> data;
  std::vector<block_info_t> blocks;
  std::vector<symbol_t> symbols;  // filled when asked for
  std::size_t bits_used = 0;      // through the end of the final block, before the last alignment
};

inflate_result_t inflate_trace(const std::vector<unsigned char>& stream, bool record_symbols = true);

}  // namespace deflate_test
