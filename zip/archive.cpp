// The archive as its writer sees it: create, add an entry, close. An entry is complete when zip_add returns.
// A small one (its size known and within the staging buffer) is gathered and goes out in one write, header
// and data, once CRC-32 and sizes are known. A larger one has its local header go out with provisional values
// (flag 0x0008, CRC-32 0, sizes as far as known), the data follows, and the header is rewritten in place once
// CRC-32 and sizes are known. Either way the file ends with the same bytes. What is kept for the central
// directory holds no data: each listed entry's central header, in bounded memory and a temporary file behind
// it (central_directory.cpp).
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

namespace zip {

std::uint32_t write_archive_bytes(zip_archive_t* archive, const void* bytes, std::uint32_t count) {
  return platform::write_file(archive->output_file.get(), bytes, count);
}

namespace {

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

namespace zip {

zip_result_t add_entry(zip_archive_t* archive, const std::wstring& name, bool is_folder,
                       const source_opener_t& open_source) {
  if (archive == nullptr) return ZIP_ERR_ARGUMENT;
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
  if (zip_result_t r = open_source(archive, &entry); r != ZIP_OK) return r;
  return write_entry(archive, &entry, std::move(record), is_folder);
}

writer_t::writer_t() = default;
writer_t::~writer_t() {
  close();
}
writer_t::writer_t(writer_t&& other) noexcept = default;
writer_t& writer_t::operator=(writer_t&& other) noexcept {
  if (this != &other) {
    close();
    archive_ = std::move(other.archive_);
  }
  return *this;
}

writer_t writer_t::create(const std::wstring& path) {
  writer_t writer;
  // The time conversions of every later add read the time-zone settings refreshed here.
  platform::refresh_time_zone();
  platform::file_t file = platform::create_exclusive_for_write(path);
  if (!file.valid()) return writer;
  writer.archive_ = std::make_unique<zip_archive_t>();
  writer.archive_->output_file = std::move(file);
  writer.archive_->directory.spill_path = path + L".central";
  return writer;
}

zip_result_t writer_t::add_folder(const std::wstring& name) {
  return add_entry(archive_.get(), name, true, [](zip_archive_t* archive, entry_in_progress_t* entry) {
    return open_folder_source(archive, entry);
  });
}

zip_result_t writer_t::add_bytes(const std::wstring& name, const void* bytes, std::uint32_t length) {
  return add_entry(archive_.get(), name, false, [&](zip_archive_t* archive, entry_in_progress_t* entry) {
    return open_memory_source(archive, entry, bytes, length);
  });
}

zip_result_t writer_t::add_open_file(const std::wstring& name, platform::native_handle_t file,
                                     std::uint32_t length) {
  return add_entry(archive_.get(), name, false, [&](zip_archive_t* archive, entry_in_progress_t* entry) {
    return open_file_bytes_source(archive, entry, file, length);
  });
}

platform::native_handle_t writer_t::output_handle() const {
  return archive_ ? archive_->output_file.get() : platform::invalid_handle;
}

zip_result_t writer_t::close() {
  if (!archive_) return ZIP_ERR_ARGUMENT;
  const zip_result_t result = write_central_directory(archive_.get());
  // The archive's destruction closes the file and the spill (which goes with it).
  archive_.reset();
  return result;
}

}  // namespace zip
