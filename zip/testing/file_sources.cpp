// The sources only tests use: a file the writer opens by path, and an open handle the caller holds (a disk
// file is archived whole with its own attributes and times; a pipe or console from where it stands). What the
// archive records of a disk file: its attributes with the owner's Unix mode bits (execute for a Windows
// image), and its times moved from UTC to local time by the shift in force now.
#include "platform/attributes.h"
#include "platform/calendar.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

using platform::attribute_directory;
using platform::attribute_readonly;

constexpr std::uint32_t attribute_bits_kept = platform::attribute_readonly | platform::attribute_hidden |
                                              platform::attribute_system | platform::attribute_directory |
                                              platform::attribute_archive;
constexpr std::uint32_t mode_directory = 0x40000000u;
constexpr std::uint32_t mode_owner_read = 0x01000000u;
constexpr std::uint32_t mode_owner_write = 0x00800000u;
constexpr std::uint32_t mode_owner_execute = 0x00400000u;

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

zip_result_t open_file_source(zip_archive_t* archive, entry_in_progress_t* entry, const wchar_t* path) {
  if (path == nullptr) return ZIP_ERR_ARGUMENT;
  // Sharing for reading only: a file that someone holds open for writing is refused on Windows.
  platform::file_t file = platform::open_for_read_share_read(path);
  if (!file.valid()) return ZIP_ERR_OPEN;
  zip_result_t r = open_handle_source(archive, entry, file.get(), 0);
  if (r != ZIP_OK) return r;  // file closes here
  entry->owned_file = std::move(file);
  return ZIP_OK;
}

zip_result_t open_handle_source(zip_archive_t* archive, entry_in_progress_t* entry,
                                platform::native_handle_t handle, std::uint32_t length) {
  if (handle == 0 || handle == platform::invalid_handle) return ZIP_ERR_ARGUMENT;
  if (platform::file_type(handle) == platform::file_type_t::disk) {
    if (zip_result_t r = query_file_info(entry, handle); r != ZIP_OK) return r;
    // A disk file is archived whole, whatever the handle's position was.
    platform::seek_from_start_u32(handle, 0);
  } else {
    // A pipe or a console is read from where it stands, up to its end.
    entry->source_attributes = attributes_regular_file;
    entry->declared_size = length == 0 ? -1 : static_cast<std::int32_t>(length);
    use_current_time(archive, entry);
  }
  entry->source_file = handle;
  return ZIP_OK;
}

}  // namespace zip
