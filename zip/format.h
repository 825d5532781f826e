// The numbers of the ZIP format that the writer, the reader of listings (zip_listing) and the receiver share,
// in one place: record signatures, the fixed sizes of the records (without their variable parts), the
// general-purpose flag bits, compression methods, versions and extra-field tags. Little-endian on disk, as
// every field of the format.
#pragma once

#include <cstdint>

namespace zip::format {

// Record signatures ("PK" followed by two record numbers).
inline constexpr std::uint32_t local_signature = 0x04034B50;
inline constexpr std::uint32_t central_signature = 0x02014B50;
inline constexpr std::uint32_t end_signature = 0x06054B50;
inline constexpr std::uint32_t zip64_end_signature = 0x06064B50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064B50;

// Fixed sizes of the records.
inline constexpr std::uint32_t local_header_size = 30;      // without name and extra field
inline constexpr std::uint32_t central_header_size = 46;    // without name, extra field and comment
inline constexpr std::uint32_t end_record_size = 22;        // without the comment
inline constexpr std::uint32_t zip64_end_record_size = 56;  // without the extensible data
inline constexpr std::uint32_t zip64_locator_size = 20;

// Offsets in the local header of the two lengths that say where its data starts.
inline constexpr std::uint32_t local_name_length_offset = 26;
inline constexpr std::uint32_t local_extra_length_offset = 28;

// General-purpose flag bits.
inline constexpr std::uint16_t flag_data_descriptor = 0x0008;  // CRC-32 and sizes not in the local header
// The deflate option bits: maximum compression (level 8 and up) and fast (levels 1 and 2).
inline constexpr std::uint16_t flag_deflate_maximum = 0x0002;
inline constexpr std::uint16_t flag_deflate_fast = 0x0004;

// The deflate option bits that tell readers how hard an entry deflated at level (the compressor's 1 to 8)
// was packed; the levels between name neither.
constexpr std::uint16_t deflate_option_flags(int level) {
  if (level <= 2) return flag_deflate_fast;
  if (level >= 8) return flag_deflate_maximum;
  return 0;
}

// Compression methods.
inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflated = 8;

// Versions: 2.0 for deflate and folders, 4.5 for ZIP64; the upper byte of "made by" is the host system.
inline constexpr std::uint16_t version_deflate = 20;
inline constexpr std::uint16_t version_zip64 = 45;

// Extra-field tags.
inline constexpr std::uint16_t zip64_extra_tag = 0x0001;
inline constexpr std::uint16_t timestamp_extra_tag = 0x5455;  // "UT", the extended timestamp

}  // namespace zip::format
