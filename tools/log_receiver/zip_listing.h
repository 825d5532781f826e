// The central directory of an uploaded archive, read by the shared ZIP reader (zip_listing/) from the stored
// file or from bytes.
#pragma once

#include <cstdint>
#include <string>

#include "zip_listing/zip_listing.h"

namespace receiver {

// What the central directory says about one entry; its compressed_size, uncompressed_size and
// local_header_offset are the values that count (ZIP64 ones included).
using zip_entry_t = zip_listing::central_header_t;
using zip_listing_t = zip_listing::listing_t;

zip_listing_t read_zip_listing_bytes(const std::string& archive);
// Only the first keep_entries entries are kept in the listing; its records and totals count them all.
zip_listing_t read_zip_listing_file(const std::string& path, std::uint64_t keep_entries = UINT64_MAX);

// "37.5%": compressed size as a share of the original size; "-" when there is nothing to compress.
std::string compression_ratio_text(std::uint64_t compressed, std::uint64_t uncompressed);

}  // namespace receiver
