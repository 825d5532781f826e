// Where an entry's bytes come from: a memory block, an open file the caller holds, or nothing (a folder); the
// sources only tests use are in zip/testing/file_sources.cpp. Preparing a source also settles what the
// headers say before the data: attributes, times and the size when it is known in advance. read_source hands
// the bytes out and keeps the CRC-32 and the count as they pass.
#include <cstring>
#include <utility>

#include "zip/crc32.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const char* a, std::size_t a_len, const char* b) {
  if (a_len != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a_len; ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

zip_result_t open_memory_source(zip_archive_t* archive, entry_in_progress_t* entry, const void* data,
                                std::uint32_t length) {
  if (data == nullptr || length == 0) return ZIP_ERR_ARGUMENT;
  entry->source_memory = source_memory_t{static_cast<const unsigned char*>(data), length, 0};
  entry->declared_size = static_cast<std::int32_t>(length);
  entry->source_attributes = attributes_regular_file;
  use_current_time(archive, entry);
  return ZIP_OK;
}

zip_result_t open_file_bytes_source(zip_archive_t* archive, entry_in_progress_t* entry,
                                    platform::native_handle_t handle, std::uint32_t length) {
  if (handle == 0 || handle == platform::invalid_handle || length == 0) return ZIP_ERR_ARGUMENT;
  // Everything but where the bytes come from is as for a memory block of length bytes.
  entry->source_file = handle;
  entry->source_file_bounded = true;
  entry->source_file_left = length;
  entry->declared_size = static_cast<std::int32_t>(length);
  entry->source_attributes = attributes_regular_file;
  use_current_time(archive, entry);
  return ZIP_OK;
}

zip_result_t open_folder_source(zip_archive_t* archive, entry_in_progress_t* entry) {
  entry->source_attributes = attributes_folder;
  use_current_time(archive, entry);
  return ZIP_OK;
}

std::uint32_t read_source(entry_in_progress_t* entry, unsigned char* buffer, std::uint32_t count) {
  std::uint32_t n = 0;
  source_memory_t& memory = entry->source_memory;
  if (memory.data != nullptr) {
    const std::uint32_t left = memory.length - memory.position;
    n = count < left ? count : left;
    if (n > 0) std::memcpy(buffer, memory.data + memory.position, n);
    memory.position += n;
  } else if (entry->source_file_bounded) {
    // Filled like a memory block: in full until the bound, short only where the file ends. A failed read
    // ends the data too, and fails the add once the data phase is over.
    const std::uint32_t want = count < entry->source_file_left ? count : entry->source_file_left;
    while (n < want) {
      std::uint32_t got = 0;
      if (!platform::read_file(entry->source_file, buffer + n, want - n, &got)) {
        entry->source_failed = true;
        break;
      }
      if (got == 0) break;
      n += got;
    }
    entry->source_file_left = n < want ? 0 : entry->source_file_left - n;
  } else if (entry->source_file != platform::invalid_handle) {
    // A failed read ends the data here and fails the add once the data phase is over, so that the front of
    // the file never stands in the archive as if it were all of it.
    if (!platform::read_file(entry->source_file, buffer, count, &n)) {
      n = 0;
      entry->source_failed = true;
    }
  }
  entry->bytes_read += n;
  entry->running_crc = crc32_update(entry->running_crc, buffer, n);
  return n;
}

bool has_stored_suffix(const std::string& name) {
  // Formats that are compressed already; deflating them again would only cost time.
  static const char* const stored_suffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  if (name.empty()) return false;
  // The last '.' from the end back to the second character; the folders of the path are not special.
  std::size_t dot = std::string::npos;
  for (std::size_t i = name.size() - 1; i >= 1; --i) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string::npos) {
    if (name[0] != '.') return false;
    dot = 0;
  }
  const char* suffix = name.data() + dot;
  const std::size_t suffix_len = name.size() - dot;
  for (const char* stored : stored_suffixes) {
    if (equal_ignoring_ascii_case(suffix, suffix_len, stored)) return true;
  }
  return false;
}

}  // namespace zip
