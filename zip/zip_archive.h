// The writer object behind a zip::writer_t, the entry being added, the record kept of each written entry, and
// the operations the archive half (headers, add, close) and the entry half (sources, metadata, data phase)
// call on each other.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "zip/deflate/deflate.h"
#include "zip/format.h"
#include "zip/writer.h"
#include "zip/zip.h"

namespace zip {

inline constexpr std::uint32_t staging_size = 16384;
inline constexpr std::size_t max_name_bytes = 259;

inline constexpr std::uint16_t version_made_by = 0x0B17;
inline constexpr std::uint16_t version_needed = format::version_deflate;
inline constexpr std::uint16_t flag_provisional =
    format::flag_data_descriptor;  // cleared once CRC-32 and sizes are known
inline constexpr std::uint16_t method_stored = format::method_stored;
inline constexpr std::uint16_t method_deflated = format::method_deflated;

inline constexpr std::uint32_t local_header_size = format::local_header_size;
inline constexpr std::uint32_t central_header_size = format::central_header_size;
inline constexpr std::uint32_t end_record_size = format::end_record_size;
// Past 65535 entries, or when the central directory starts or reaches 4 GiB into the file, the end record's
// 16- and 32-bit fields cannot hold the values: the ZIP64 end record (56 bytes) and its locator (20 bytes) go
// before it and carry them in 64 bits. A field that cannot hold its value says "see ZIP64" with all ones.
inline constexpr std::uint32_t zip64_end_record_size = format::zip64_end_record_size;
inline constexpr std::uint32_t zip64_locator_size = format::zip64_locator_size;
inline constexpr std::uint16_t zip64_version = format::version_zip64;
inline constexpr std::uint64_t end_record_max_entries = 0xFFFF;
inline constexpr std::uint64_t max_32bit_field = 0xFFFFFFFE;  // all ones is the ZIP64 marker
// An entry whose local header starts past max_32bit_field carries the offset in a ZIP64 extended
// information field (tag 0x0001) of its central header, after the timestamp field.
inline constexpr std::uint16_t zip64_extra_tag = format::zip64_extra_tag;
inline constexpr std::uint32_t zip64_offset_extra_size = 12;  // tag, data size 8, the 64-bit offset
inline constexpr std::uint32_t local_extra_size = 17;
inline constexpr std::uint32_t central_extra_size = 9;

inline constexpr std::uint32_t max_local_header_bytes = local_header_size + max_name_bytes + local_extra_size;
inline constexpr std::uint32_t max_central_header_bytes =
    central_header_size + max_name_bytes + central_extra_size + zip64_offset_extra_size;

// Central headers wait in memory up to this many bytes (about 13,000 entries of the names a run writes);
// past it they go on to the spill file (central_directory_t).
inline constexpr std::size_t directory_buffer_size = 1u << 20;

inline constexpr std::uint32_t attributes_regular_file = 0x80000000u;
inline constexpr std::uint32_t attributes_folder = 0x41C00010u;

// Every value of an entry's headers: the local header's before and after its data, and, once the add has
// succeeded, its central directory header.
struct central_record_t {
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
  std::uint64_t local_header_offset = 0;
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

// The entry being added: where its bytes come from, what the headers say of it before its data, and what the
// data phase counts. Each add owns a fresh one for as long as it runs; its end closes a file the writer
// opened itself, the one release of the source. A handle or memory block given by the caller stays the
// caller's.
struct entry_in_progress_t {
  std::uint32_t source_attributes = 0;
  source_times_t source_times;
  std::uint32_t source_dos_time = 0;
  std::int32_t declared_size = 0;  // -1 when unknown
  // Counted in 64 bits so that a source that outgrows the 32-bit size fields is seen, not wrapped.
  std::uint64_t bytes_read = 0;
  std::uint32_t running_crc = 0;
  std::uint64_t compressed_size = 0;  // entry bytes the archive file has taken
  bool output_short = false;          // a write of the compressor's output was short
  bool source_failed = false;         // a read of the source file reported an error
  platform::native_handle_t source_file = platform::invalid_handle;
  platform::file_t owned_file;       // source_file, when the writer opened it itself
  bool source_file_bounded = false;  // read no more than source_file_left bytes of source_file
  std::uint32_t source_file_left = 0;
  source_memory_t source_memory;

  // While gathering, the local header waits at the start of the archive's gather_buffer (header_length
  // bytes) with the entry data taken so far behind it (gathered bytes), so that header and data go out in
  // one write once CRC-32 and sizes are known.
  bool gathering = false;
  std::uint32_t header_length = 0;
  std::uint32_t gathered = 0;
  std::uint32_t header_written = 0;  // bytes of a gathered local header the file has taken
  std::uint64_t data_taken = 0;      // entry bytes taken from the data phase: gathered or written
};

// The central directory in the making. An entry's central header is laid out as soon as its add succeeds; the
// newest headers wait in buffer, and when the next one would not fit, the buffer's headers are appended to
// the spill, a temporary file beside the archive (made the first time it is needed, gone once closed).
// Closing copies the spill and then the buffer behind the entries. Memory thus stays the same whatever the
// number of entries, and the headers keep their order and bytes.
struct central_directory_t {
  std::uint64_t entries = 0;
  std::vector<unsigned char> buffer;  // room for buffer_limit bytes, its pages touched only as it fills
  std::size_t buffer_limit = directory_buffer_size;
  std::wstring spill_path;  // the archive's path with ".central" appended
  platform::file_t spill;
  std::uint64_t spilled = 0;  // bytes the spill holds
  // A spill that could not be made or written has lost headers: no add may succeed any more, and closing
  // writes no directory and no end record, so that no reader takes the archive for a whole one.
  bool broken = false;
};

struct zip_archive_t {
  platform::file_t output_file;
  std::uint64_t running_offset = 0;  // always where the next byte of output_file goes: its length
  central_directory_t directory;
  std::array<unsigned char, staging_size> staging_buffer{};
  // An entry's local header and, while they fit, its data, for one write (see entry_in_progress_t).
  std::array<unsigned char, max_local_header_bytes + staging_size> gather_buffer{};
  current_time_t current_time;  // of the latest add that took the current time
  // Offsets past this one go to ZIP64 fields; only tests lower it (use_zip64_past).
  std::uint64_t zip64_past = max_32bit_field;

  // The compressor's state, made with the first deflated entry and readied afresh for each one after it.
  std::unique_ptr<deflater::deflate_state_t> compressor;
};

// Archive half.
std::uint32_t write_archive_bytes(zip_archive_t* archive, const void* bytes, std::uint32_t count);

// Lays the local header out as it stands in the file (fixed fields, name and extra field) at out, which has
// room for max_local_header_bytes, and returns its length.
std::uint32_t lay_out_local_header(const central_record_t& record,
                                   const std::array<unsigned char, local_extra_size>& local_extra,
                                   unsigned char* out);

// Each header writer returns true when every byte was written and adds the bytes the system took to
// *written, so that the caller can keep running_offset equal to the file's length also after a short write.
bool write_local_header(zip_archive_t* archive, const central_record_t& record,
                        const std::array<unsigned char, local_extra_size>& local_extra,
                        std::uint32_t* written);
bool write_end_record(zip_archive_t* archive, std::uint16_t records, std::uint32_t directory_size,
                      std::uint32_t directory_offset, std::uint32_t* written);
bool write_zip64_end_records(zip_archive_t* archive, std::uint64_t records, std::uint64_t directory_size,
                             std::uint64_t directory_offset, std::uint32_t* written);
// Lays the central header out at out, which has room for max_central_header_bytes, and returns its length.
// An offset past zip64_past goes to a ZIP64 field.
std::uint32_t lay_out_central_header(const central_record_t& record, std::uint64_t zip64_past,
                                     unsigned char* out);
// Lists a written entry: lays out its central header and keeps it for close. False when the headers could
// not be kept (the spill failed); the archive is then broken.
bool list_entry(zip_archive_t* archive, const central_record_t& record);
// Writes the kept central headers, then the end records. A broken archive gets neither.
zip_result_t write_central_directory(zip_archive_t* archive);

std::array<unsigned char, local_extra_size> local_timestamp_field(const source_times_t& times);
std::array<unsigned char, central_extra_size> central_timestamp_field(const source_times_t& times);

// Adds one entry: checks and stores the name, has open_source prepare the fresh entry's source, then writes
// the entry and lists it. The one path of every add, whatever its source.
using source_opener_t = std::function<zip_result_t(zip_archive_t*, entry_in_progress_t*)>;
zip_result_t add_entry(zip_archive_t* archive, const std::wstring& name, bool is_folder,
                       const source_opener_t& open_source);

// Entry half: sources. Each prepares the fresh entry an add owns; the archive lends the clock it caches.
zip_result_t open_memory_source(zip_archive_t* archive, entry_in_progress_t* entry, const void* data,
                                std::uint32_t length);
// The sources only tests use (zip/testing/file_sources.cpp): a file by path, an open handle (a disk file
// whole, with its own metadata; a pipe from where it stands).
zip_result_t open_file_source(zip_archive_t* archive, entry_in_progress_t* entry, const wchar_t* path);
zip_result_t open_handle_source(zip_archive_t* archive, entry_in_progress_t* entry,
                                platform::native_handle_t handle, std::uint32_t length);
zip_result_t open_file_bytes_source(zip_archive_t* archive, entry_in_progress_t* entry,
                                    platform::native_handle_t handle, std::uint32_t length);
zip_result_t open_folder_source(zip_archive_t* archive, entry_in_progress_t* entry);
std::uint32_t read_source(entry_in_progress_t* entry, unsigned char* buffer, std::uint32_t count);
bool has_stored_suffix(const std::string& name);

// Entry half: metadata.
void use_current_time(zip_archive_t* archive, entry_in_progress_t* entry);
zip_result_t query_file_info(entry_in_progress_t* entry, platform::native_handle_t handle);
std::uint32_t filetime_to_unix_time(platform::file_time_t local_ticks);
std::uint32_t dos_date_time(platform::file_time_t local_ticks);
bool is_executable_image(platform::native_handle_t handle, std::uint32_t size);
// Whether a stored name ('/' separators) has a ".." component, which extractors would resolve outside
// their target folder.
bool has_parent_component(const std::string& name);

// Entry half: data phase. Both hand the entry's data to put_entry_data; deflating also ORs the deflate option
// bits of its level into the record's flags. The entry's compressed_size is then the bytes of entry data in
// the archive file, data_taken those taken (the same, unless some still wait in the gather buffer).
bool store_entry_data(zip_archive_t* archive, entry_in_progress_t* entry);
bool deflate_entry_data(zip_archive_t* archive, entry_in_progress_t* entry, central_record_t* record);
// Takes count bytes of entry data: gathered behind the local header while they fit, else written (after the
// gathered header and data). Returns how many were taken; fewer than count means a write was short.
std::uint32_t put_entry_data(zip_archive_t* archive, entry_in_progress_t* entry, const unsigned char* bytes,
                             std::uint32_t count);
// Writes the gathered header and data in one write and ends the gathering; true when all of it was taken.
bool write_gathered(zip_archive_t* archive, entry_in_progress_t* entry);

}  // namespace zip
