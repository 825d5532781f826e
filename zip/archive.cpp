// The archive as callers see it: create, add an entry, close. An entry is complete when zip_add returns: its
// local header goes out with provisional values (flag 0x0008, CRC-32 0, sizes as far as known), the data
// follows, and the header is rewritten in place once CRC-32 and sizes are known. The records kept for the
// central directory hold no data.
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

zip_result_t open_source(zip_archive_t* archive, const void* source, std::uint32_t length,
                         zip_source_t kind) {
  switch (kind) {
    case ZIP_SOURCE_HANDLE:
      return open_handle_source(archive, reinterpret_cast<platform::native_handle_t>(source), length);
    case ZIP_SOURCE_FILE:
      return open_file_source(archive, static_cast<const wchar_t*>(source));
    case ZIP_SOURCE_MEMORY:
      return open_memory_source(archive, source, length);
    case ZIP_SOURCE_FOLDER:
      return open_folder_source(archive);
  }
  return ZIP_ERR_ARGUMENT;
}

// Steps after the source is open; the caller releases the source whatever happens here.
zip_result_t write_entry(zip_archive_t* archive, zip_entry_t entry, bool is_folder) {
  const std::array<unsigned char, local_extra_size> local_extra =
      local_timestamp_field(archive->source_times);
  entry.central_extra = central_timestamp_field(archive->source_times);
  entry.dos_time = archive->source_dos_time;
  entry.external_attributes = archive->source_attributes;
  entry.local_header_offset = archive->running_offset;
  // Provisional sizes: what is known before reading. Only a stored entry knows its compressed size.
  const bool size_known = archive->declared_size >= 0;
  entry.compressed_size =
      entry.method == method_stored && size_known ? static_cast<std::uint32_t>(archive->declared_size) : 0;
  entry.uncompressed_size = static_cast<std::uint32_t>(archive->declared_size);

  std::uint32_t written = 0;
  const bool header_ok = write_local_header(archive, entry, local_extra, &written);
  archive->running_offset += written;
  if (!header_ok) return ZIP_ERR_WRITE;

  bool data_ok = true;
  if (is_folder) {
    archive->compressed_size = 0;
  } else if (entry.method == method_stored) {
    data_ok = store_entry_data(archive);
  } else {
    data_ok = deflate_entry_data(archive, &entry);
  }
  release_source(archive);
  archive->running_offset += archive->compressed_size;
  if (!data_ok) return ZIP_ERR_WRITE;

  entry.crc32 = archive->running_crc;
  entry.compressed_size = archive->compressed_size;
  entry.uncompressed_size = archive->bytes_read;
  entry.flags = static_cast<std::uint16_t>(entry.flags & ~flag_provisional);

  // The rewrite keeps the header's length (same name, same extra field), so the data behind it stays intact.
  // It is written in place; the file position stays at the end.
  local_header_bytes_t header;
  const std::uint32_t header_length = lay_out_local_header(entry, local_extra, &header);
  const bool rewrite_ok = platform::write_file_at(archive->output_file.get(), entry.local_header_offset,
                                                  header.data(), header_length) == header_length;
  if (!rewrite_ok) return ZIP_ERR_WRITE;

  archive->entry_list.push_back(std::move(entry));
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

  zip_entry_t entry;
  entry.name = platform::to_ansi(name);
  if (entry.name.empty()) return ZIP_ERR_ARGUMENT;
  for (char& c : entry.name) {
    if (c == '\\') c = '/';
  }
  if (is_folder) {
    entry.method = method_stored;
    if (entry.name.back() != '/') entry.name += '/';
  } else {
    entry.method = has_stored_suffix(entry.name) ? method_stored : method_deflated;
  }
  // The record holds at most 259 bytes of name; a longer name is refused rather than cut, since a cut name
  // could silently collide with another entry or lose its folder part.
  if (entry.name.size() > max_name_bytes) return ZIP_ERR_ARGUMENT;
  // No entry may lead an extractor out of its target folder.
  if (has_parent_component(entry.name)) return ZIP_ERR_ARGUMENT;

  if (zip_result_t r = open_the_source(archive); r != ZIP_OK) return r;
  zip_result_t result = write_entry(archive, std::move(entry), is_folder);
  release_source(archive);
  return result;
}

}  // namespace
}  // namespace zip

zip_result_t zip_add(zip_handle_t* handle, const std::wstring& name, const void* source, std::uint32_t length,
                     zip_source_t kind) {
  return zip::add_entry(handle, name, kind == ZIP_SOURCE_FOLDER, [&](zip::zip_archive_t* archive) {
    return zip::open_source(archive, source, length, kind);
  });
}

zip_result_t zip_add_file_bytes(zip_handle_t* handle, const std::wstring& name, std::intptr_t file,
                                std::uint32_t length) {
  return zip::add_entry(handle, name, false, [&](zip::zip_archive_t* archive) {
    return zip::open_file_bytes_source(archive, file, length);
  });
}

zip_result_t zip_close(zip_handle_t* handle) {
  using namespace zip;
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  zip_result_t result = write_central_directory(handle->archive.get());
  // The handle's destruction closes the file and frees the records and the archive.
  delete handle;
  return result;
}
