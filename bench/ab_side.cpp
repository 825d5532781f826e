// One side of bench/ab_compare: the compressor of one source tree, compiled with its namespace renamed by the
// preprocessor (-Ddeflater=..., and -Ddeflate=... for trees from before the rename) and its entry point named
// by AB_SIDE_RUN, so that two trees link into one program. Compresses each file as a stream of its own with
// one state, as the archive writer does, and returns the compressed bytes. With a digest to fill, it also
// folds every output byte into it (64-bit FNV-1a, the streams one after the other), so that two sides can be
// shown to write the same streams; the timed rounds pass none.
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
  std::uint64_t* digest;  // null: the output is dropped unread
};

std::uint32_t read_memory(deflater::deflate_state_t* state, unsigned char* buffer, std::uint32_t max_bytes) {
  auto* src = static_cast<source_t*>(state->owner);
  std::size_t n = src->size - src->pos;
  if (n > max_bytes) n = max_bytes;
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return static_cast<std::uint32_t>(n);
}

void take_output(void* owner, const unsigned char* buffer, std::uint32_t* count) {
  std::uint64_t* const digest = static_cast<source_t*>(owner)->digest;
  if (digest != nullptr) {
    for (std::uint32_t i = 0; i < *count; ++i) *digest = (*digest ^ buffer[i]) * 0x100000001B3u;
  }
  *count = 0;
}

// deflate_start as each tree declares it: trees from before the compressor left the ZIP flag word to the
// archive writer take a fourth argument, a flag word to fill (null: none); later trees take three. The
// state's type is a template parameter so that the form a tree lacks drops out instead of failing to compile.
template <typename State>
auto start(State* state, int level, const deflater::deflate_io_t& io, int)
    -> decltype(deflater::deflate_start(state, level, io, nullptr)) {
  return deflater::deflate_start(state, level, io, nullptr);
}

template <typename State>
auto start(State* state, int level, const deflater::deflate_io_t& io, long)
    -> decltype(deflater::deflate_start(state, level, io)) {
  return deflater::deflate_start(state, level, io);
}

}  // namespace

std::size_t AB_SIDE_RUN(const std::vector<std::pair<const unsigned char*, std::size_t>>& files, int level,
                        std::uint64_t* digest) {
  static const std::unique_ptr<deflater::deflate_state_t> state = deflater::deflate_new();
  static unsigned char out[16384];
  std::size_t total = 0;
  for (const auto& f : files) {
    source_t src{f.first, f.second, 0, digest};
    start(state.get(), level, {&src, read_memory, take_output, out, sizeof out}, 0);
    total += deflater::deflate_run(state.get());
  }
  return total;
}
