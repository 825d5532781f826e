// The archive as callers see it: create, add an entry, close. An entry is complete when zip_add returns. A
// small one (its size known and within the staging buffer) is gathered and goes out in one write, header and
// data, once CRC-32 and sizes are known. A larger one has its local header go out with provisional values
// (flag 0x0008, CRC-32 0, sizes as far as known), the data follows, and the header is rewritten in place once
// CRC-32 and sizes are known. Either way the file ends with the same bytes. What is kept for the central
// directory holds no data: each listed entry's central header, in bounded memory and a temporary file behind
// it (central_directory.cpp).
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

zip_handle_t::~zip_handle_t() = default;

namespace zip {

std::uint32_t write_archive_bytes(zip_archive_t* archive, const void* bytes, std::uint32_t count) {
  return platform::write_file(archive->output_file.get(), bytes, count);
}

namespace {

zip_result_t check_handle(const zip_handle_t* handle) {
  if (handle == nullptr || !handle->archive) return ZIP_ERR_ARGUMENT;
  if (handle->mode != ZIP_MODE_WRITER) return ZIP_ERR_NOT_WRITER;
  return ZIP_OK;
}

zip_result_t open_source(zip_archive_t* archive, entry_in_progress_t* entry, const void* source,
                         std::uint32_t length, zip_source_t kind) {
  switch (kind) {
    case ZIP_SOURCE_HANDLE:
      return open_handle_source(archive, entry, reinterpret_cast<platform::native_handle_t>(source), length);
    case ZIP_SOURCE_FILE:
      return open_file_source(archive, entry, static_cast<const wchar_t*>(source));
    case ZIP_SOURCE_MEMORY:
      return open_memory_source(archive, entry, source, length);
    case ZIP_SOURCE_FOLDER:
      return open_folder_source(archive, entry);
  }
  return ZIP_ERR_ARGUMENT;
}

// Steps after the source is open: headers and data of the entry, and its record when all went well.
zip_result_t write_entry(zip_archive_t* archive, entry_in_progress_t* entry, central_record_t record,
                         bool is_folder) {
  const std::array<unsigned char, local_extra_size> local_extra = local_timestamp_field(entry->source_times);
  record.central_extra = central_timestamp_field(entry->source_times);
  record.dos_time = entry->source_dos_time;
  record.external_attributes = entry->source_attributes;
  record.local_header_offset = archive->running_offset;
  // Provisional sizes: what is known before reading. Only a stored entry knows its compressed size.
  const bool size_known = entry->declared_size >= 0;
  record.compressed_size =
      record.method == method_stored && size_known ? static_cast<std::uint32_t>(entry->declared_size) : 0;
  record.uncompressed_size = static_cast<std::uint32_t>(entry->declared_size);

  // An entry whose size is known to fit the staging buffer is gathered: its header and data go out in one
  // write once CRC-32 and sizes are known, and no rewrite follows. Any other entry, or one whose data
  // outgrows the buffer after all, has its provisional header written first and rewritten in place.
  if (size_known && entry->declared_size <= static_cast<std::int32_t>(staging_size)) {
    entry->gathering = true;
    entry->header_length = lay_out_local_header(record, local_extra, archive->gather_buffer.data());
  } else {
    std::uint32_t written = 0;
    const bool header_ok = write_local_header(archive, record, local_extra, &written);
    archive->running_offset += written;
    if (!header_ok) return ZIP_ERR_WRITE;
  }

  bool data_ok = true;  // a folder has no data
  if (!is_folder) {
    data_ok = record.method == method_stored ? store_entry_data(archive, entry)
                                             : deflate_entry_data(archive, entry, &record);
  }
  const auto take_final_values = [&] {
    record.crc32 = entry->running_crc;
    record.compressed_size = static_cast<std::uint32_t>(entry->data_taken);
    record.uncompressed_size = static_cast<std::uint32_t>(entry->bytes_read);
    record.flags = static_cast<std::uint16_t>(record.flags & ~flag_provisional);
  };
  bool header_final = false;
  if (entry->gathering) {
    // Still gathered: with the final header when the data phase went well, else with the provisional one,
    // so that the file holds what it would have held had the header gone out first.
    if (data_ok && !entry->source_failed) {
      take_final_values();
      lay_out_local_header(record, local_extra, archive->gather_buffer.data());
      header_final = true;
    }
    if (!write_gathered(archive, entry)) data_ok = false;
  }
  archive->running_offset += entry->header_written + entry->compressed_size;
  if (!data_ok) return ZIP_ERR_WRITE;
  if (entry->source_failed) return ZIP_ERR_READ;
  // The local header went out before the data with 32-bit sizes and no room for ZIP64 ones: an entry whose
  // data outgrew them (a pipe, or a file that grew while it was read) fails like a failed data phase.
  if (entry->bytes_read > max_32bit_field || entry->compressed_size > max_32bit_field) return ZIP_ERR_WRITE;

  if (!header_final) {
    take_final_values();
    // The rewrite keeps the header's length (same name, same extra field), so the data behind it stays
    // intact. It is written in place; the file position stays at the end.
    std::array<unsigned char, max_local_header_bytes> header;
    const std::uint32_t header_length = lay_out_local_header(record, local_extra, header.data());
    const bool rewrite_ok = platform::write_file_at(archive->output_file.get(), record.local_header_offset,
                                                    header.data(), header_length) == header_length;
    if (!rewrite_ok) return ZIP_ERR_WRITE;
  }

  if (!list_entry(archive, record)) return ZIP_ERR_WRITE;
  return ZIP_OK;
}

}  // namespace
}  // namespace zip

zip_handle_t* zip_create(const std::wstring& path) {
  // The time conversions of every later add read the time-zone settings refreshed here.
  platform::refresh_time_zone();
  platform::file_t file = platform::create_exclusive_for_write(path);
  if (!file.valid()) return nullptr;
  auto archive = std::make_unique<zip::zip_archive_t>();
  archive->output_file = std::move(file);
  archive->directory.spill_path = path + L".central";
  auto* handle = new zip_handle_t;
  handle->mode = ZIP_MODE_WRITER;
  handle->archive = std::move(archive);
  return handle;
}

namespace zip {
namespace {

// The steps of every add: the name's checks, then the source that open_the_source opens, then the entry.
template <typename open_t>
zip_result_t add_entry(zip_handle_t* handle, const std::wstring& name, bool is_folder,
                       open_t open_the_source) {
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  zip_archive_t* archive = handle->archive.get();
  // An archive whose directory lost headers takes no more entries.
  if (archive->directory.broken) return ZIP_ERR_WRITE;

  central_record_t record;
  record.name = platform::to_ansi(name);
  if (record.name.empty()) return ZIP_ERR_ARGUMENT;
  for (char& c : record.name) {
    if (c == '\\') c = '/';
  }
  if (is_folder) {
    record.method = method_stored;
    if (record.name.back() != '/') record.name += '/';
  } else {
    record.method = has_stored_suffix(record.name) ? method_stored : method_deflated;
  }
  // The record holds at most 259 bytes of name; a longer name is refused rather than cut, since a cut name
  // could silently collide with another entry or lose its folder part.
  if (record.name.size() > max_name_bytes) return ZIP_ERR_ARGUMENT;
  // No entry may lead an extractor out of its target folder.
  if (has_parent_component(record.name)) return ZIP_ERR_ARGUMENT;

  // The entry lives for this add only; leaving the scope releases its source, whatever happened.
  entry_in_progress_t entry;
  if (zip_result_t r = open_the_source(archive, &entry); r != ZIP_OK) return r;
  return write_entry(archive, &entry, std::move(record), is_folder);
}

}  // namespace
}  // namespace zip

zip_result_t zip_add(zip_handle_t* handle, const std::wstring& name, const void* source, std::uint32_t length,
                     zip_source_t kind) {
  return zip::add_entry(handle, name, kind == ZIP_SOURCE_FOLDER,
                        [&](zip::zip_archive_t* archive, zip::entry_in_progress_t* entry) {
                          return zip::open_source(archive, entry, source, length, kind);
                        });
}

zip_result_t zip_add_file_bytes(zip_handle_t* handle, const std::wstring& name, std::intptr_t file,
                                std::uint32_t length) {
  return zip::add_entry(handle, name, false,
                        [&](zip::zip_archive_t* archive, zip::entry_in_progress_t* entry) {
                          return zip::open_file_bytes_source(archive, entry, file, length);
                        });
}

bool zip::use_zip64_past(zip_handle_t* handle, std::uint64_t offset) {
  // Central headers are laid out as their adds succeed: the threshold must hold from the first one on.
  if (check_handle(handle) != ZIP_OK || offset > max_32bit_field || handle->archive->directory.entries != 0)
    return false;
  handle->archive->zip64_past = offset;
  return true;
}

bool zip::start_archive_at(zip_handle_t* handle, std::uint64_t offset) {
  if (check_handle(handle) != ZIP_OK) return false;
  zip_archive_t* archive = handle->archive.get();
  if (archive->running_offset != 0 || archive->directory.entries != 0) return false;
  if (!platform::seek_from_start(archive->output_file.get(), static_cast<std::int64_t>(offset))) return false;
  archive->running_offset = offset;
  return true;
}

bool zip::spill_directory_past(zip_handle_t* handle, std::size_t bytes) {
  if (check_handle(handle) != ZIP_OK || handle->archive->directory.entries != 0) return false;
  handle->archive->directory.buffer_limit = bytes;
  return true;
}

std::intptr_t zip_output_handle(zip_handle_t* handle) {
  if (zip::check_handle(handle) != ZIP_OK) return -1;
  return handle->archive->output_file.get();
}

zip_result_t zip_close(zip_handle_t* handle) {
  using namespace zip;
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  zip_result_t result = write_central_directory(handle->archive.get());
  // The handle's destruction closes the file and the spill (which goes with it) and frees the archive.
  delete handle;
  return result;
}
