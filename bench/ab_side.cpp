// One side of bench/ab_compare: the compressor of one source tree, compiled with its namespace renamed by the
// preprocessor (-Ddeflater=..., and -Ddeflate=... for trees from before the rename) and its entry point named
// by AB_SIDE_RUN, so that two trees link into one program. Compresses each file as a stream of its own with
// one state, as the archive writer does, and returns the compressed bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "zip/deflate/deflate.h"

namespace {

struct source_t {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

std::uint32_t read_memory(deflater::deflate_state_t* state, unsigned char* buffer, std::uint32_t max_bytes) {
  auto* src = static_cast<source_t*>(state->owner);
  std::size_t n = src->size - src->pos;
  if (n > max_bytes) n = max_bytes;
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return static_cast<std::uint32_t>(n);
}

void take_output(void*, const unsigned char*, std::uint32_t* count) {
  *count = 0;
}

}  // namespace

std::size_t AB_SIDE_RUN(const std::vector<std::pair<const unsigned char*, std::size_t>>& files) {
  static const std::unique_ptr<deflater::deflate_state_t> state = deflater::deflate_new();
  static unsigned char out[16384];
  std::size_t total = 0;
  for (const auto& f : files) {
    source_t src{f.first, f.second, 0};
    deflater::deflate_start(state.get(), 8, {&src, read_memory, take_output, out, sizeof out}, nullptr);
    total += deflater::deflate_run(state.get());
  }
  return total;
}
