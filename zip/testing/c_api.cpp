// The handle interface over zip::writer_t, and the test seams that reach into the archive.
#include "zip/testing/zip_c_api.h"
#include "zip/zip_archive.h"

namespace {

// Null, or a writer that holds no archive (as after close), gives ZIP_ERR_ARGUMENT; only then is
// the mode tag checked, so a wrong tag on a live writer gives ZIP_ERR_NOT_WRITER.
zip_result_t check_handle(const zip_handle_t* handle) {
  if (handle == nullptr || !handle->writer.valid()) return ZIP_ERR_ARGUMENT;
  if (handle->mode != ZIP_MODE_WRITER) return ZIP_ERR_NOT_WRITER;
  return ZIP_OK;
}

}  // namespace

zip_handle_t* zip_create(const std::wstring& path) {
  zip::writer_t writer = zip::writer_t::create(path);
  // A failed create allocates no handle; the caller sees only null.
  if (!writer.valid()) return nullptr;
  auto* handle = new zip_handle_t;
  handle->writer = std::move(writer);
  return handle;
}

zip_result_t zip_add(zip_handle_t* handle, const std::wstring& name, const void* source, std::uint32_t length,
                     zip_source_t kind) {
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  zip::writer_t& writer = handle->writer;
  switch (kind) {
    case ZIP_SOURCE_MEMORY:
      return writer.add_bytes(name, source, length);
    case ZIP_SOURCE_FOLDER:
      return writer.add_folder(name);
    case ZIP_SOURCE_HANDLE:
      return zip::add_entry(
          writer.archive(), name, false, [&](zip::zip_archive_t* archive, zip::entry_in_progress_t* entry) {
            // The handle number travels inside the source pointer and is cast back here.
            return zip::open_handle_source(archive, entry,
                                           reinterpret_cast<platform::native_handle_t>(source), length);
          });
    case ZIP_SOURCE_FILE:
      return zip::add_entry(
          writer.archive(), name, false, [&](zip::zip_archive_t* archive, zip::entry_in_progress_t* entry) {
            return zip::open_file_source(archive, entry, static_cast<const wchar_t*>(source));
          });
  }
  // Reached only by a kind value outside the four enumerators.
  return ZIP_ERR_ARGUMENT;
}

zip_result_t zip_add_file_bytes(zip_handle_t* handle, const std::wstring& name, std::intptr_t file,
                                std::uint32_t length) {
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  return handle->writer.add_open_file(name, file, length);
}

std::intptr_t zip_output_handle(zip_handle_t* handle) {
  if (check_handle(handle) != ZIP_OK) return -1;
  return handle->writer.output_handle();
}

zip_result_t zip_close(zip_handle_t* handle) {
  if (zip_result_t r = check_handle(handle); r != ZIP_OK) return r;
  const zip_result_t result = handle->writer.close();
  // The handle is freed whatever close returned, so it must not be used again; a handle refused by
  // check_handle is not freed.
  delete handle;
  return result;
}

bool zip::use_zip64_past(zip_handle_t* handle, std::uint64_t offset) {
  // Central headers are laid out as their adds succeed: the threshold must hold from the first one on.
  if (check_handle(handle) != ZIP_OK) return false;
  zip_archive_t* archive = handle->writer.archive();
  // E.g. offset 0x10000 makes an entry whose local header starts at 0x10001 use the ZIP64 field;
  // offsets above 0xFFFFFFFE are refused, as is any change once an entry is listed.
  if (offset > max_32bit_field || archive->directory.entries != 0) return false;
  archive->zip64_past = offset;
  return true;
}

bool zip::start_archive_at(zip_handle_t* handle, std::uint64_t offset) {
  if (check_handle(handle) != ZIP_OK) return false;
  zip_archive_t* archive = handle->writer.archive();
  // Only while nothing has been written: running_offset must stay the file's length, and after the
  // seek that length is offset, so later local header offsets count from there.
  if (archive->running_offset != 0 || archive->directory.entries != 0) return false;
  if (!platform::seek_from_start(archive->output_file.get(), static_cast<std::int64_t>(offset))) return false;
  archive->running_offset = offset;
  return true;
}

bool zip::spill_directory_past(zip_handle_t* handle, std::size_t bytes) {
  if (check_handle(handle) != ZIP_OK) return false;
  zip_archive_t* archive = handle->writer.archive();
  if (archive->directory.entries != 0) return false;
  archive->directory.buffer_limit = bytes;
  return true;
}
