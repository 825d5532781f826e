// An independent reading of the archive bytes for the tests: the end record, the central directory headers it
// lists, and the local header each one points at, every field as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip_listing/zip_listing.h"

namespace zip_test {

using bytes_t = zip_listing::bytes_t;

std::uint16_t u16_at(const bytes_t& b, std::size_t at);
std::uint32_t u32_at(const bytes_t& b, std::size_t at);
std::uint64_t u64_at(const bytes_t& b, std::size_t at);

// Every field as stored, from the shared reader (zip_listing/zip_listing.h).
using local_header_t = zip_listing::local_header_t;
using end_record_t = zip_listing::end_record_t;
using zip64_end_t = zip_listing::zip64_end_t;

// A central header, with what its ZIP64 extended information field (tag 0x0001) holds, when there is one:
// the field's data size and, when that is 8, the 64-bit local header offset.
struct central_header_t : zip_listing::central_header_t {
  bool has_zip64 = false;
  std::uint16_t zip64_size = 0;
  std::uint64_t zip64_offset = 0;
  // Where the local header is: the 32-bit field, or the ZIP64 field's offset when the field is all ones.
  std::uint64_t local_header_at() const { return local_header_offset; }
};

struct archive_layout_t {
  end_record_t end;
  zip64_end_t zip64;
  std::vector<central_header_t> central;
  std::vector<local_header_t> local;  // one per central header, at its local header offset
};

// Reads the end record, which must be the last 22 bytes (and the ZIP64 end record when its locator precedes
// it, whose counts, size and offset then hold), and everything it points at; the central directory must end
// where the end records start and hold exactly its headers. Empty text on success, else what did not fit (a
// bad offset, a signature missing). The bytes are the archive file from position base on, so that an archive
// starting past a hole is read without the hole; offsets stay positions in the file.
std::string read_layout(const bytes_t& archive, archive_layout_t* out, std::uint64_t base = 0);

// The local header at offset; its signature is 0 when it does not fit in the archive.
local_header_t read_local_header(const bytes_t& archive, std::uint64_t offset, std::uint64_t base = 0);

// The extended timestamp fields ("UT"): local form 17 bytes (three times), central form 9 bytes (one).
struct timestamp_t {
  std::uint16_t tag = 0, size = 0;
  std::uint8_t flags = 0;
  std::uint32_t modification = 0, access = 0, creation = 0;
};
timestamp_t read_timestamp(const bytes_t& extra);

// DOS date and time of calendar fields, for expected values.
std::uint16_t dos_date(int year, int month, int day);
std::uint16_t dos_time(int hour, int minute, int second);

// Seconds since 1970 of a UTC calendar date and time.
std::int64_t unix_seconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace zip_test
