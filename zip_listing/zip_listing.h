// Reads the central directory of a ZIP archive: the end record (and the ZIP64 end record when its locator
// stands before it), every central header with its fields as stored, and on request a local header. It is
// plain code over bytes that a callback fetches, with no operating-system call, so the receiver (which lists
// archives that arrive from anywhere), the tests on both builds and the fuzz target all read archives the
// same way. Every offset and length is checked against the archive before it is used: a damaged or hostile
// archive gives a failure with its reason, never a read outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/format.h"

namespace zip_listing {

using bytes_t = std::vector<unsigned char>;

// Fills out with the length bytes at offset; false when they are not all there.
using read_t = std::function<bool(std::uint64_t offset, std::size_t length, bytes_t& out)>;

// The format's numbers, named once in zip/format.h.
using zip::format::central_signature;
using zip::format::end_signature;
using zip::format::local_signature;
using zip::format::zip64_end_signature;
using zip::format::zip64_extra_tag;
using zip::format::zip64_locator_signature;
inline constexpr std::size_t end_size = zip::format::end_record_size;
inline constexpr std::size_t zip64_end_size = zip::format::zip64_end_record_size;
inline constexpr std::size_t zip64_locator_size = zip::format::zip64_locator_size;
inline constexpr std::size_t central_size = zip::format::central_header_size;
inline constexpr std::size_t local_size = zip::format::local_header_size;

struct end_record_t {
  std::uint64_t offset = 0;  // where it stands in the archive
  std::uint32_t signature = 0;
  std::uint16_t disk = 0, directory_disk = 0, records_here = 0, records = 0;
  std::uint32_t directory_size = 0, directory_offset = 0;
  std::uint16_t comment_length = 0;
};

// The ZIP64 end record and its locator; present when the locator stands right before the end record.
struct zip64_end_t {
  bool present = false;
  std::uint32_t signature = 0, disk = 0, directory_disk = 0;
  std::uint64_t record_size = 0;
  std::uint16_t made_by = 0, version_needed = 0;
  std::uint64_t records_here = 0, records = 0, directory_size = 0, directory_offset = 0;
  std::uint32_t locator_disk = 0, disks = 0;
  std::uint64_t record_offset = 0;  // from the locator: where the ZIP64 end record stands
};

// One central header. The 32-bit fields are as stored; the *_size and local_header_offset fields hold the
// values that count, taken from the ZIP64 extra field where a stored field is 0xFFFFFFFF (and the field has
// the value; otherwise the stored one counts).
struct central_header_t {
  std::uint64_t offset = 0;  // where the header stands in the archive
  std::uint32_t signature = 0;
  std::uint16_t made_by = 0, version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::uint16_t name_length = 0, extra_length = 0, comment_length = 0, disk = 0, internal = 0;
  std::uint32_t external = 0, local_offset = 0;
  std::string name;
  bytes_t extra;
  std::uint64_t compressed_size = 0, uncompressed_size = 0, local_header_offset = 0;
};

// One local header, the same way.
struct local_header_t {
  std::uint64_t offset = 0;
  std::uint32_t signature = 0;
  std::uint16_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::uint16_t name_length = 0, extra_length = 0;
  std::string name;
  bytes_t extra;
  std::uint64_t data_offset = 0;  // where the entry's data starts
  std::uint64_t compressed_size = 0, uncompressed_size = 0;
};

struct listing_t {
  bool ok = false;
  std::string error;  // why the archive could not be listed, when !ok
  end_record_t end;
  zip64_end_t zip64;
  // The directory as the end records give it, and where the end records start (the ZIP64 end record when
  // there is one): an archive whose directory ends exactly there has nothing between the two.
  std::uint64_t directory_offset = 0, directory_size = 0, records = 0, end_records_offset = 0;
  std::vector<central_header_t> entries;
  std::uint64_t total_compressed = 0, total_uncompressed = 0;
};

// Lists an archive of the given size from its end records and central directory only; entry data is never
// read. The end record is searched backwards from the end over at most a 64 KiB comment, and taken only when
// its comment reaches exactly to the end of the file. Anything inconsistent (no end record, a directory
// outside the archive, a bad header signature, fewer headers than announced, a header running past the
// directory, a ZIP64 end record that is not where its locator points) fails the listing with a reason.
// The directory is read 1 MiB at a time. Every header is checked and counted in the totals, but only the
// first keep_entries go into entries (records says how many there are).
listing_t read_listing(std::uint64_t size, const read_t& read, std::uint64_t keep_entries = UINT64_MAX);
listing_t read_listing(const unsigned char* archive, std::size_t size,
                       std::uint64_t keep_entries = UINT64_MAX);

// The local header at offset, with its name and extra field. False, with the reason in *error, when it does
// not fit in the archive; the signature is reported, not checked.
bool read_local_header(std::uint64_t size, const read_t& read, std::uint64_t offset, local_header_t* out,
                       std::string* error);
bool read_local_header(const unsigned char* archive, std::size_t size, std::uint64_t offset,
                       local_header_t* out, std::string* error);

// Little-endian fields of bytes at a position the caller has checked.
std::uint16_t get16(const unsigned char* at);
std::uint32_t get32(const unsigned char* at);
std::uint64_t get64(const unsigned char* at);

}  // namespace zip_listing
