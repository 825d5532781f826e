#include "tests/zip/zip_layout.h"

namespace zip_test {

std::uint16_t u16_at(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t u32_at(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::uint64_t u64_at(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(b, at)) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}

local_header_t read_local_header(const bytes_t& b, std::uint64_t offset, std::uint64_t base) {
  local_header_t h;
  h.offset = offset;
  const std::size_t at = static_cast<std::size_t>(offset - base);
  h.signature = u32_at(b, at);
  h.version_needed = u16_at(b, at + 4);
  h.flags = u16_at(b, at + 6);
  h.method = u16_at(b, at + 8);
  h.dos_time = u16_at(b, at + 10);
  h.dos_date = u16_at(b, at + 12);
  h.crc = u32_at(b, at + 14);
  h.compressed = u32_at(b, at + 18);
  h.uncompressed = u32_at(b, at + 22);
  h.name_length = u16_at(b, at + 26);
  h.extra_length = u16_at(b, at + 28);
  const std::size_t name_at = at + 30;
  const std::size_t extra_at = name_at + h.name_length;
  h.name.assign(b.begin() + name_at, b.begin() + extra_at);
  h.extra.assign(b.begin() + extra_at, b.begin() + extra_at + h.extra_length);
  h.data_offset = base + extra_at + h.extra_length;
  return h;
}

std::string read_layout(const bytes_t& b, archive_layout_t* out, std::uint64_t base) {
  if (b.size() < 22) return "shorter than an end record";
  const std::size_t end_at = b.size() - 22;
  end_record_t& e = out->end;
  e.signature = u32_at(b, end_at);
  e.disk = u16_at(b, end_at + 4);
  e.directory_disk = u16_at(b, end_at + 6);
  e.records_here = u16_at(b, end_at + 8);
  e.records = u16_at(b, end_at + 10);
  e.directory_size = u32_at(b, end_at + 12);
  e.directory_offset = u32_at(b, end_at + 16);
  e.comment_length = u16_at(b, end_at + 20);
  if (e.signature != 0x06054B50) return "no end record signature";
  std::uint64_t records = e.records;
  std::uint64_t directory_offset = e.directory_offset;
  std::uint64_t directory_size = e.directory_size;
  std::size_t directory_end = end_at;
  zip64_end_t& z = out->zip64;
  if (end_at >= 20 + 56 && u32_at(b, end_at - 20) == 0x07064B50) {
    const std::size_t locator_at = end_at - 20;
    z.present = true;
    z.locator_disk = u32_at(b, locator_at + 4);
    z.record_offset = u64_at(b, locator_at + 8);
    z.disks = u32_at(b, locator_at + 16);
    if (z.record_offset < base || z.record_offset - base + 56 != locator_at)
      return "ZIP64 end record does not end where its locator starts";
    const std::size_t r = static_cast<std::size_t>(z.record_offset - base);
    z.signature = u32_at(b, r);
    z.record_size = u64_at(b, r + 4);
    z.made_by = u16_at(b, r + 12);
    z.version_needed = u16_at(b, r + 14);
    z.disk = u32_at(b, r + 16);
    z.directory_disk = u32_at(b, r + 20);
    z.records_here = u64_at(b, r + 24);
    z.records = u64_at(b, r + 32);
    z.directory_size = u64_at(b, r + 40);
    z.directory_offset = u64_at(b, r + 48);
    if (z.signature != 0x06064B50) return "no ZIP64 end record signature";
    records = z.records;
    directory_offset = z.directory_offset;
    directory_size = z.directory_size;
    directory_end = r;
  }
  if (directory_offset < base || directory_offset - base + directory_size != directory_end)
    return "central directory does not end where the end records start";
  const std::size_t end_of_directory = directory_end;
  std::size_t at = static_cast<std::size_t>(directory_offset - base);
  for (std::uint64_t i = 0; i < records; ++i) {
    if (at + 46 > end_of_directory) return "central header runs past the directory";
    central_header_t h;
    h.offset = base + at;
    h.signature = u32_at(b, at);
    h.made_by = u16_at(b, at + 4);
    h.version_needed = u16_at(b, at + 6);
    h.flags = u16_at(b, at + 8);
    h.method = u16_at(b, at + 10);
    h.dos_time = u16_at(b, at + 12);
    h.dos_date = u16_at(b, at + 14);
    h.crc = u32_at(b, at + 16);
    h.compressed = u32_at(b, at + 20);
    h.uncompressed = u32_at(b, at + 24);
    h.name_length = u16_at(b, at + 28);
    h.extra_length = u16_at(b, at + 30);
    h.comment_length = u16_at(b, at + 32);
    h.disk = u16_at(b, at + 34);
    h.internal = u16_at(b, at + 36);
    h.external = u32_at(b, at + 38);
    h.local_offset = u32_at(b, at + 42);
    if (h.signature != 0x02014B50) return "central header signature missing";
    const std::size_t name_at = at + 46;
    const std::size_t extra_at = name_at + h.name_length;
    const std::size_t next = extra_at + h.extra_length + h.comment_length;
    if (next > end_of_directory) return "central header runs past the directory";
    h.name.assign(b.begin() + name_at, b.begin() + extra_at);
    h.extra.assign(b.begin() + extra_at, b.begin() + extra_at + h.extra_length);
    for (std::size_t field = 0; field + 4 <= h.extra.size();) {
      const std::uint16_t tag = u16_at(h.extra, field);
      const std::uint16_t size = u16_at(h.extra, field + 2);
      if (field + 4 + size > h.extra.size()) return "extra field runs past its length";
      if (tag == 0x0001) {
        h.has_zip64 = true;
        h.zip64_size = size;
        if (size == 8) h.zip64_offset = u64_at(h.extra, field + 4);
      }
      field += 4 + size;
    }
    const std::uint64_t local_at = h.local_header_at();
    if (local_at < base || local_at + 30 > directory_offset) return "local offset out of range";
    out->local.push_back(read_local_header(b, local_at, base));
    if (out->local.back().signature != 0x04034B50) return "local header signature missing";
    out->central.push_back(h);
    at = next;
  }
  if (at != end_of_directory) return "central directory size does not match its headers";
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
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::int64_t unix_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Days since 1970 by counting whole years and months; plenty for test dates.
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += month_days[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace zip_test
