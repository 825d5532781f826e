/*
 * Reads an archive held in memory for the tests, with little-endian field helpers and a reader
 * that maps file positions onto bytes that begin at base. read_layout takes the listing from
 * zip_listing::read_listing and then checks that the end records, the central directory and each
 * local header sit exactly where the others say they do. It also picks the ZIP64 field out of each
 * central header's extra data and reads the local header each one points at. read_timestamp parses
 * an extended timestamp at the very start of an extra field.
 */
#include "tests/zip/zip_layout.h"

namespace zip_test {

std::uint16_t u16_at(const bytes_t& b, std::size_t at) {
  // The low byte comes first: bytes 0x34 0x12 give 0x1234. at() throws std::out_of_range when a
  // field runs past the buffer's end.
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t u32_at(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::uint64_t u64_at(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(b, at)) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}

namespace {

// Reads the file from the bytes of b, which hold it from position base on; before base the file is a hole,
// which reads as zeros.
zip_listing::read_t reader_from(const bytes_t& b, std::uint64_t base) {
  return [&b, base](std::uint64_t offset, std::size_t length, bytes_t& out) {
    // A read must end within base + b.size(). With base 100 and 50 bytes, offset 90 and length 20
    // give ten zeros for the hole, followed by b[0] to b[9].
    if (offset > base + b.size() || base + b.size() - offset < length) return false;
    out.assign(length, 0);
    for (std::size_t i = 0; i < length; ++i)
      if (offset + i >= base) out[i] = b[static_cast<std::size_t>(offset + i - base)];
    return true;
  };
}

}  // namespace

local_header_t read_local_header(const bytes_t& b, std::uint64_t offset, std::uint64_t base) {
  local_header_t h;
  std::string ignored;
  if (!zip_listing::read_local_header(base + b.size(), reader_from(b, base), offset, &h, &ignored))
    h.signature = 0;
  return h;
}

std::string read_layout(const bytes_t& b, archive_layout_t* out, std::uint64_t base) {
  if (b.size() < zip_listing::end_size) return "shorter than an end record";
  const std::uint64_t file_size = base + b.size();
  const zip_listing::listing_t listing = zip_listing::read_listing(file_size, reader_from(b, base));
  if (!listing.ok) return listing.error;
  out->end = listing.end;
  out->zip64 = listing.zip64;
  if (listing.end.offset != file_size - zip_listing::end_size)
    return "the end record is not the last 22 bytes";
  if (listing.zip64.present &&
      listing.zip64.record_offset + zip_listing::zip64_end_size + zip_listing::zip64_locator_size !=
          listing.end.offset) {
    return "ZIP64 end record does not end where its locator starts";
  }
  if (listing.directory_offset + listing.directory_size != listing.end_records_offset)
    return "central directory does not end where the end records start";
  std::uint64_t at = listing.directory_offset;
  for (const zip_listing::central_header_t& listed : listing.entries) {
    central_header_t h;
    static_cast<zip_listing::central_header_t&>(h) = listed;
    // Walks the tag/size records. A record whose data would run past the extra field stops the
    // whole reading with an error, and a ZIP64 field whose size is not 8 is noted without an
    // offset.
    for (std::size_t field = 0; field + 4 <= h.extra.size();) {
      const std::uint16_t tag = u16_at(h.extra, field);
      const std::uint16_t size = u16_at(h.extra, field + 2);
      if (field + 4 + size > h.extra.size()) return "extra field runs past its length";
      if (tag == zip_listing::zip64_extra_tag) {
        h.has_zip64 = true;
        h.zip64_size = size;
        if (size == 8) h.zip64_offset = u64_at(h.extra, field + 4);
      }
      field += 4 + size;
    }
    // The local header must start at or after base and end before the central directory.
    if (h.local_header_offset < base ||
        h.local_header_offset + zip_listing::local_size > listing.directory_offset)
      return "local offset out of range";
    out->local.push_back(read_local_header(b, h.local_header_offset, base));
    if (out->local.back().signature != zip_listing::local_signature) return "local header signature missing";
    out->central.push_back(h);
    // Tracks where the last header read ends, 46 fixed bytes plus its three variable lengths. With
    // no entries it stays at the directory's offset.
    at = h.offset + zip_listing::central_size + h.name_length + h.extra_length + h.comment_length;
  }
  if (at != listing.end_records_offset) return "central directory size does not match its headers";
  return "";
}

timestamp_t read_timestamp(const bytes_t& extra) {
  timestamp_t t;
  if (extra.size() < 9) return t;
  t.tag = u16_at(extra, 0);
  t.size = u16_at(extra, 2);
  t.flags = extra[4];
  t.modification = u32_at(extra, 5);
  if (extra.size() >= 17) {
    t.access = u32_at(extra, 9);
    t.creation = u32_at(extra, 13);
  }
  return t;
}

std::uint16_t dos_date(int year, int month, int day) {
  // The year since 1980 goes in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0 to 4:
  // 2020-03-15 gives (40 << 9) | (3 << 5) | 15 = 20591.
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t dos_time(int hour, int minute, int second) {
  // Seconds are stored in units of two, so 13 and 12 give the same field.
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::int64_t unix_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Days since 1970 by counting whole years and months; plenty for test dates.
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = 0;
  // Exactly one of these two loops runs. For 1971-01-01, the first adds 365 days, giving 31536000
  // seconds, and a year before 1970 subtracts its days instead.
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += month_days[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace zip_test
