// The peers the compressor and the CRC-32 are measured against, each behind a plain function so that their
// headers stay out of the files that see our own `deflate` namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_peers {

// Raw deflate stream of size bytes at the given level; returns the compressed size.
std::size_t zlib_deflate(const unsigned char* data, std::size_t size, int level,
                         std::vector<unsigned char>& out);
std::size_t libdeflate_deflate(const unsigned char* data, std::size_t size, int level,
                               std::vector<unsigned char>& out);

// A set of files, each compressed as a stream of its own with one compressor object made up front (zlib: one
// z_stream, reset between files; libdeflate: one compressor); returns the sum of the compressed sizes.
struct file_span_t {
  const unsigned char* data;
  std::size_t size;
};
std::size_t zlib_deflate_files(const std::vector<file_span_t>& files, int level,
                               std::vector<unsigned char>& out);
std::size_t libdeflate_deflate_files(const std::vector<file_span_t>& files, int level,
                                     std::vector<unsigned char>& out);

// The whole content of a gzip file (zlib's own reader); false when it cannot be read.
bool zlib_gunzip_file(const char* path, std::vector<unsigned char>& out);

std::uint32_t zlib_crc32(const unsigned char* data, std::size_t size);

}  // namespace bench_peers
