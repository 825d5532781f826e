// zlib as a peer: a raw deflate stream (no zlib header) with the default memory level, whose 15-bit hash
// and 32 KiB window match our own match finder, in one call with room for the whole result.
#include <zlib.h>

#include "bench/peers.h"

namespace bench_peers {

std::size_t zlib_deflate(const unsigned char* data, std::size_t size, int level,
                         std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  out.resize(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t n = z.total_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END ? n : 0;
}

std::size_t zlib_deflate_files(const std::vector<file_span_t>& files, int level,
                               std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::size_t total = 0;
  for (const file_span_t& f : files) {
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(f.size));
    if (out.size() < bound) out.resize(bound);
    z.next_in = const_cast<unsigned char*>(f.data);
    z.avail_in = static_cast<uInt>(f.size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) total = 0;
    total += z.total_out;
    deflateReset(&z);
  }
  deflateEnd(&z);
  return total;
}

bool zlib_gunzip_file(const char* path, std::vector<unsigned char>& out) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) return false;
  out.clear();
  unsigned char buffer[16384];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  return n == 0;
}

std::uint32_t zlib_crc32(const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

}  // namespace bench_peers
