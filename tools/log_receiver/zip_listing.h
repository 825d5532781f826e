#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receiver {

// What the central directory of a ZIP archive says about one entry.
struct zip_entry_t {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
};

struct zip_listing_t {
  bool ok = false;
  std::string error;  // why the archive could not be listed, when !ok
  std::vector<zip_entry_t> entries;
  std::uint64_t total_compressed = 0;
  std::uint64_t total_uncompressed = 0;
};

// Reads length bytes at offset into out; false when they are not all there.
using zip_reader_t = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

// Lists an archive of the given size from its end record and central directory only; entry data is never
// read. Anything inconsistent (no end record, a directory outside the file, a bad header signature, fewer
// headers than announced) makes the listing fail with a reason instead of guessing.
zip_listing_t read_zip_listing(std::uint64_t size, const zip_reader_t& read);

zip_listing_t read_zip_listing_bytes(const std::string& archive);
zip_listing_t read_zip_listing_file(const std::string& path);

// "37.5%": compressed size as a share of the original size; "-" when there is nothing to compress.
std::string compression_ratio_text(std::uint64_t compressed, std::uint64_t uncompressed);

}  // namespace receiver
