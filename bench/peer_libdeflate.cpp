// libdeflate as a peer: a raw deflate stream from one whole buffer.
#include <libdeflate.h>

#include "bench/peers.h"

namespace bench_peers {

// Sizes out to libdeflate's bound for this input before the single call, so the whole stream fits;
// returns 0 when no compressor can be made for the level.
std::size_t libdeflate_deflate(const unsigned char* data, std::size_t size, int level,
                               std::vector<unsigned char>& out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) return 0;
  out.resize(libdeflate_deflate_compress_bound(c, size));
  const std::size_t n = libdeflate_deflate_compress(c, data, size, out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

std::size_t libdeflate_deflate_files(const std::vector<file_span_t>& files, int level,
                                     std::vector<unsigned char>& out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) return 0;
  std::size_t total = 0;
  for (const file_span_t& f : files) {
    const std::size_t bound = libdeflate_deflate_compress_bound(c, f.size);
    // out only grows, to the largest bound seen so far; each file's stream overwrites the previous
    // one, since only the sizes are summed.
    if (out.size() < bound) out.resize(bound);
    total += libdeflate_deflate_compress(c, f.data, f.size, out.data(), out.size());
  }
  libdeflate_free_compressor(c);
  return total;
}

}  // namespace bench_peers
