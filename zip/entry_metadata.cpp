// What the archive records about an entry before its data: external attributes, DOS time and date, the
// three Unix times of the extended timestamp, and whether its name may be stored.
//
// Times are handled as FILETIMEs holding local time. A memory block, an open file's bytes or a folder takes
// the local clock at the add (a disk file read whole with its own times is a test source,
// zip/testing/file_sources.cpp). The Unix times then come from mktime of the local calendar fields with
// daylight saving off: fields read as local standard time, clamped to the years a signed 32-bit Unix time can
// hold.
#include "platform/attributes.h"
#include "platform/calendar.h"
#include "platform/ticks.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

using platform::ticks_per_second;

// DOS dates end before 1980 and after 2107; a time outside takes the nearest DOS date and time.
constexpr std::uint32_t dos_earliest = (((0u << 9) | (1u << 5) | 1u) << 16) | 0u;  // 1980-01-01 00:00:00
constexpr std::uint32_t dos_latest =
    (((127u << 9) | (12u << 5) | 31u) << 16) | ((23u << 11) | (59u << 5) | 29u);  // 2107-12-31 23:59:58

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
