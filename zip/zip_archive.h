// The writer object behind a zip_handle_t, the record of each written entry, and the operations the archive
// half (headers, add, close) and the entry half (sources, metadata, data phase) call on each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "zip/deflate/deflate.h"
#include "zip/zip.h"

namespace zip {

inline constexpr std::uint32_t staging_size = 16384;
inline constexpr std::size_t max_name_bytes = 259;

inline constexpr std::uint16_t version_made_by = 0x0B17;
inline constexpr std::uint16_t version_needed = 20;
inline constexpr std::uint16_t flag_provisional = 0x0008;  // cleared once CRC-32 and sizes are known
inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflated = 8;

inline constexpr std::uint32_t local_header_size = 30;
inline constexpr std::uint32_t central_header_size = 46;
inline constexpr std::uint32_t end_record_size = 22;
// Past 65535 entries the end record's 16-bit counts cannot hold the number: the ZIP64 end record (56 bytes)
// and its locator (20 bytes) go before it and carry the counts in 64 bits.
inline constexpr std::uint32_t zip64_end_record_size = 56;
inline constexpr std::uint32_t zip64_locator_size = 20;
inline constexpr std::uint16_t zip64_version = 45;
inline constexpr std::uint64_t end_record_max_entries = 0xFFFF;
inline constexpr std::uint32_t local_extra_size = 17;
inline constexpr std::uint32_t central_extra_size = 9;

inline constexpr std::uint32_t attributes_regular_file = 0x80000000u;
inline constexpr std::uint32_t attributes_folder = 0x41C00010u;

// One written entry: every value of its central directory header.
struct zip_entry_t {
  std::uint16_t version_made_by = zip::version_made_by;
  std::uint16_t version_needed = zip::version_needed;
  std::uint16_t flags = flag_provisional;
  std::uint16_t method = method_stored;
  std::uint32_t dos_time = 0;  // DOS time low, DOS date high
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::string name;  // '/' separators, at most max_name_bytes
  std::array<unsigned char, central_extra_size> central_extra{};
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;
};

// Unix times of the extended timestamp.
struct source_times_t {
  std::uint32_t access = 0;
  std::uint32_t modification = 0;
  std::uint32_t creation = 0;
};

// The current time in the two forms an entry records, for the whole second it was taken in.
struct current_time_t {
  bool known = false;
  std::uint64_t second = 0;  // file-time ticks / 10,000,000
  std::uint32_t dos_time = 0;
  std::uint32_t unix_time = 0;
};

struct source_memory_t {
  const unsigned char* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t position = 0;
};

struct zip_archive_t {
  platform::file_t output_file;
  std::uint32_t running_offset = 0;  // always the number of bytes in output_file
  std::vector<zip_entry_t> entry_list;
  std::array<unsigned char, staging_size> staging_buffer{};

  // The source of the entry being added; reset by every add.
  std::uint32_t source_attributes = 0;
  source_times_t source_times;
  std::uint32_t source_dos_time = 0;
  std::int32_t declared_size = 0;  // -1 when unknown
  std::uint32_t bytes_read = 0;
  std::uint32_t running_crc = 0;
  std::uint32_t compressed_size = 0;  // while deflating: the compressor's output the archive has taken
  bool output_short = false;          // a write of the compressor's output was short
  platform::native_handle_t source_file = platform::invalid_handle;
  bool owns_source_file = false;
  bool source_file_bounded = false;  // read no more than source_file_left bytes of source_file
  std::uint32_t source_file_left = 0;
  source_memory_t source_memory;
  current_time_t current_time;  // of the latest add that took the current time

  // The compressor's state, made with the first deflated entry and readied afresh for each one after it.
  std::unique_ptr<deflater::deflate_state_t> compressor;
};

// Archive half.
std::uint32_t write_archive_bytes(zip_archive_t* archive, const void* bytes, std::uint32_t count);

// A local header as it stands in the file: fixed fields, name and extra field.
using local_header_bytes_t = std::array<unsigned char, local_header_size + max_name_bytes + local_extra_size>;
// Lays the header out in *out and returns its length.
std::uint32_t lay_out_local_header(const zip_entry_t& entry,
                                   const std::array<unsigned char, local_extra_size>& local_extra,
                                   local_header_bytes_t* out);

// Each header writer returns true when every byte was written and adds the bytes the system took to
// *written, so that the caller can keep running_offset equal to the file's length also after a short write.
bool write_local_header(zip_archive_t* archive, const zip_entry_t& entry,
                        const std::array<unsigned char, local_extra_size>& local_extra,
                        std::uint32_t* written);
bool write_end_record(zip_archive_t* archive, std::uint16_t records, std::uint32_t directory_size,
                      std::uint32_t directory_offset, std::uint32_t* written);
bool write_zip64_end_records(zip_archive_t* archive, std::uint64_t records, std::uint64_t directory_size,
                             std::uint64_t directory_offset, std::uint32_t* written);
zip_result_t write_central_directory(zip_archive_t* archive);

std::array<unsigned char, local_extra_size> local_timestamp_field(const source_times_t& times);
std::array<unsigned char, central_extra_size> central_timestamp_field(const source_times_t& times);

// Entry half: sources.
zip_result_t open_memory_source(zip_archive_t* archive, const void* data, std::uint32_t length);
zip_result_t open_file_source(zip_archive_t* archive, const wchar_t* path);
zip_result_t open_handle_source(zip_archive_t* archive, platform::native_handle_t handle,
                                std::uint32_t length);
zip_result_t open_file_bytes_source(zip_archive_t* archive, platform::native_handle_t handle,
                                    std::uint32_t length);
zip_result_t open_folder_source(zip_archive_t* archive);
void release_source(zip_archive_t* archive);
std::uint32_t read_source(zip_archive_t* archive, unsigned char* buffer, std::uint32_t count);
bool has_stored_suffix(const std::string& name);

// Entry half: metadata.
void use_current_time(zip_archive_t* archive);
zip_result_t query_file_info(zip_archive_t* archive, platform::native_handle_t handle);
std::uint32_t filetime_to_unix_time(platform::file_time_t local_ticks);
std::uint32_t dos_date_time(platform::file_time_t local_ticks);
bool is_executable_image(platform::native_handle_t handle, std::uint32_t size);
// Whether a stored name ('/' separators) has a ".." component, which extractors would resolve outside
// their target folder.
bool has_parent_component(const std::string& name);

// Entry half: data phase. Both set compressed_size to the bytes of entry data now in the archive file.
bool store_entry_data(zip_archive_t* archive);
bool deflate_entry_data(zip_archive_t* archive, zip_entry_t* entry);

}  // namespace zip
