// An independent reading of the archive bytes for the tests: the end record, the central directory headers it
// lists, and the local header each one points at, every field as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zip_test {

using bytes_t = std::vector<unsigned char>;

std::uint16_t u16_at(const bytes_t& b, std::size_t at);
std::uint32_t u32_at(const bytes_t& b, std::size_t at);
std::uint64_t u64_at(const bytes_t& b, std::size_t at);

struct local_header_t {
  std::uint64_t offset = 0;
  std::uint32_t signature = 0;
  std::uint16_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::uint16_t name_length = 0, extra_length = 0;
  std::string name;
  bytes_t extra;
  std::uint64_t data_offset = 0;
};

struct central_header_t {
  std::uint64_t offset = 0;
  std::uint32_t signature = 0;
  std::uint16_t made_by = 0, version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::uint16_t name_length = 0, extra_length = 0, comment_length = 0, disk = 0, internal = 0;
  std::uint32_t external = 0, local_offset = 0;
  std::string name;
  bytes_t extra;
  // The ZIP64 extended information field (tag 0x0001), when the extra field holds one: its data size and,
  // when it is 8, the 64-bit local header offset the field holds.
  bool has_zip64 = false;
  std::uint16_t zip64_size = 0;
  std::uint64_t zip64_offset = 0;
  // Where the local header is: the 32-bit field, or the ZIP64 field's offset when the field is all ones.
  std::uint64_t local_header_at() const { return local_offset == 0xFFFFFFFFu ? zip64_offset : local_offset; }
};

struct end_record_t {
  std::uint32_t signature = 0;
  std::uint16_t disk = 0, directory_disk = 0, records_here = 0, records = 0;
  std::uint32_t directory_size = 0, directory_offset = 0;
  std::uint16_t comment_length = 0;
};

// The ZIP64 end record and its locator, read when the locator stands right before the end record.
struct zip64_end_t {
  bool present = false;
  std::uint32_t signature = 0, disk = 0, directory_disk = 0;
  std::uint64_t record_size = 0;
  std::uint16_t made_by = 0, version_needed = 0;
  std::uint64_t records_here = 0, records = 0, directory_size = 0, directory_offset = 0;
  std::uint32_t locator_disk = 0, disks = 0;
  std::uint64_t record_offset = 0;  // from the locator
};

struct archive_layout_t {
  end_record_t end;
  zip64_end_t zip64;
  std::vector<central_header_t> central;
  std::vector<local_header_t> local;  // one per central header, at its local header offset
};

// Reads the end record from the last 22 bytes (and the ZIP64 end record when its locator precedes it, whose
// counts, size and offset then hold) and everything it points at. Empty text on success, else what
// did not fit (a bad offset, a signature missing). The bytes are the archive file from position base on, so
// that an archive starting past a hole is read without the hole; offsets stay positions in the file.
std::string read_layout(const bytes_t& archive, archive_layout_t* out, std::uint64_t base = 0);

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
