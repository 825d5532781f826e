// What the archive records about an entry before its data: external attributes, DOS time and date, the
// three Unix times of the extended timestamp, and whether its name may be stored.
//
// Times are handled as FILETIMEs holding local time. A disk file's UTC times are moved by the shift between
// the UTC and the local clock in force now; a memory block, a pipe or a folder takes the local clock at the
// add. The Unix times then come from mktime of the local calendar fields with daylight saving off: fields
// read as local standard time, clamped to the years a signed 32-bit Unix time can hold.
#include "platform/attributes.h"
#include "platform/calendar.h"
#include "platform/ticks.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

using platform::attribute_directory;
using platform::attribute_readonly;
using platform::ticks_per_second;

constexpr std::uint32_t attribute_bits_kept = platform::attribute_readonly | platform::attribute_hidden |
                                              platform::attribute_system | platform::attribute_directory |
                                              platform::attribute_archive;
constexpr std::uint32_t mode_directory = 0x40000000u;
constexpr std::uint32_t mode_owner_read = 0x01000000u;
constexpr std::uint32_t mode_owner_write = 0x00800000u;
constexpr std::uint32_t mode_owner_execute = 0x00400000u;

// DOS dates end before 1980 and after 2107; a time outside takes the nearest DOS date and time.
constexpr std::uint32_t dos_earliest = (((0u << 9) | (1u << 5) | 1u) << 16) | 0u;  // 1980-01-01 00:00:00
constexpr std::uint32_t dos_latest =
    (((127u << 9) | (12u << 5) | 31u) << 16) | ((23u << 11) | (59u << 5) | 29u);  // 2107-12-31 23:59:58

std::uint32_t external_attributes(std::uint32_t attribute_bits, bool executable) {
  std::uint32_t value = attribute_bits & attribute_bits_kept;
  value |= (attribute_bits & attribute_directory) ? mode_directory : attributes_regular_file;
  value |= mode_owner_read;
  if (!(attribute_bits & attribute_readonly)) value |= mode_owner_write;
  if (executable) value |= mode_owner_execute;
  return value;
}

std::uint32_t read_u32_le(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_exactly(platform::native_handle_t handle, std::uint32_t offset, unsigned char* buffer,
                  std::uint32_t count) {
  std::uint32_t got = 0;
  return platform::seek_from_start_u32(handle, offset) && platform::read_file(handle, buffer, count, &got) &&
         got == count;
}

}  // namespace

std::uint32_t dos_date_time(platform::file_time_t local_ticks) {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  if (platform::file_time_to_dos(local_ticks, &date, &time))
    return (static_cast<std::uint32_t>(date) << 16) | time;
  platform::calendar_time_t fields;
  const bool early = !platform::file_time_to_calendar(local_ticks, &fields) || fields.year < 1980;
  return early ? dos_earliest : dos_latest;
}

std::uint32_t filetime_to_unix_time(platform::file_time_t local_ticks) {
  platform::calendar_time_t fields;
  if (!platform::file_time_to_calendar(local_ticks, &fields)) {
    fields = platform::calendar_time_t{};
    fields.year = 1970;
    fields.month = 1;
    fields.day = 1;
  }
  // Keep the year inside what a signed 32-bit Unix time holds; the time of day stays.
  if (fields.year < 1970) {
    fields.year = 1970;
    fields.month = 1;
    fields.day = 1;
  } else if (fields.year >= 2038) {
    fields.year = 2037;
    fields.month = 12;
    fields.day = 31;
  }
  std::tm tm{};
  tm.tm_sec = fields.second;
  tm.tm_min = fields.minute;
  tm.tm_hour = fields.hour;
  tm.tm_mday = fields.day;
  tm.tm_mon = fields.month - 1;
  tm.tm_year = fields.year - 1900;
  tm.tm_isdst = 0;  // standard time: daylight saving is never applied
  return static_cast<std::uint32_t>(platform::mktime_32(&tm));
}

void use_current_time(zip_archive_t* archive, entry_in_progress_t* entry) {
  platform::file_time_t now = 0;
  platform::calendar_to_file_time(platform::local_clock(), &now);
  // Both forms keep whole seconds only, so entries added within one second share them: the conversion (whose
  // mktime looks at the time-zone file each time) runs once a second, not once an entry.
  const platform::file_time_t second = now / ticks_per_second;
  current_time_t& cached = archive->current_time;
  if (!cached.known || cached.second != second) {
    cached.dos_time = dos_date_time(now);
    cached.unix_time = filetime_to_unix_time(now);
    cached.second = second;
    cached.known = true;
  }
  entry->source_dos_time = cached.dos_time;
  entry->source_times = source_times_t{cached.unix_time, cached.unix_time, cached.unix_time};
}

bool is_executable_image(platform::native_handle_t handle, std::uint32_t size) {
  // An image starts with "MZ"; the 32-bit value at 0x3C is the offset of the new header, which must lie
  // wholly inside the file with room for a PE file header (offset + 52 < size) and start with one of the
  // signatures MZ, NE, LE or PE as a 32-bit little-endian value.
  unsigned char start[0x40];
  if (size <= sizeof start || !read_exactly(handle, 0, start, sizeof start)) return false;
  if (start[0] != 'M' || start[1] != 'Z') return false;
  const std::uint32_t header_offset = read_u32_le(start + 0x3C);
  if (static_cast<std::uint64_t>(header_offset) + 52 >= size) return false;
  unsigned char signature[4];
  if (!read_exactly(handle, header_offset, signature, sizeof signature)) return false;
  const std::uint32_t value = read_u32_le(signature);
  return value == 0x5A4D || value == 0x454E || value == 0x454C || value == 0x4550;
}

zip_result_t query_file_info(entry_in_progress_t* entry, platform::native_handle_t handle) {
  platform::file_information_t info;
  if (!platform::file_information(handle, &info)) return ZIP_ERR_OPEN;
  // An entry's sizes are 32-bit (the local header has no room for ZIP64 ones): a file that cannot fit them
  // is refused before anything of it is written.
  if (info.size > max_32bit_field) return ZIP_ERR_ARGUMENT;

  // The shift between UTC and local time in force now (not at the file's times), in 64-bit arithmetic.
  platform::file_time_t utc_now = 0;
  platform::file_time_t local_now = 0;
  platform::calendar_to_file_time(platform::utc_clock(), &utc_now);
  platform::calendar_to_file_time(platform::local_clock(), &local_now);
  const platform::file_time_t shift = utc_now - local_now;
  const platform::file_time_t creation = info.creation - shift;
  const platform::file_time_t last_access = info.last_access - shift;
  const platform::file_time_t last_write = info.last_write - shift;

  const std::uint32_t size = platform::file_size_low32(handle);
  entry->declared_size = static_cast<std::int32_t>(size);
  const bool executable = size > 40 && is_executable_image(handle, size);
  entry->source_attributes = external_attributes(info.attributes, executable);

  entry->source_times.access = filetime_to_unix_time(last_access);
  entry->source_times.modification = filetime_to_unix_time(last_write);
  entry->source_times.creation = filetime_to_unix_time(creation);
  entry->source_dos_time = dos_date_time(last_write);
  return ZIP_OK;
}

bool has_parent_component(const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    const std::size_t length = (end == std::string::npos ? name.size() : end) - start;
    if (length == 2 && name.compare(start, 2, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace zip
