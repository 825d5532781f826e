// The byte layouts of the archive: local file header, central directory header, end of central directory
// record (with the ZIP64 end record and locator before it where the classic fields are too small), and the
// extra fields: the two forms of the extended timestamp (tag "UT") and the ZIP64 offset of an entry that
// starts past 4 GiB. Every multi-byte field is little-endian. A header is laid out whole (fixed fields,
// name, extra field); a local header goes out in one write, the central headers go out together
// (central_directory.cpp). A write taken short fails the header.
#include <algorithm>

#include "zip/zip_archive.h"

namespace zip {
namespace {

// Little-endian field packing into a fixed-size buffer.
template <std::size_t N>
struct field_writer_t {
  std::array<unsigned char, N> bytes{};
  std::size_t pos = 0;
  void u8(std::uint8_t v) { bytes[pos++] = v; }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
};

constexpr std::uint16_t timestamp_tag = format::timestamp_extra_tag;
constexpr std::uint8_t timestamp_flags = 0x07;  // modification, access and creation time

// Writes one part; true when the system took all of it.
bool put(zip_archive_t* archive, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  std::uint32_t n = count == 0 ? 0 : write_archive_bytes(archive, bytes, count);
  *written += n;
  return n == count;
}

// The run of fields the local and the central header share, in the same order: from the flags to the name's
// length.
template <std::size_t size>
void put_shared_fields(field_writer_t<size>& f, const central_record_t& record) {
  f.u16(record.flags);
  f.u16(record.method);
  f.u32(record.dos_time);
  f.u32(record.crc32);
  f.u32(record.compressed_size);
  f.u32(record.uncompressed_size);
  f.u16(static_cast<std::uint16_t>(record.name.size()));
}

}  // namespace

std::array<unsigned char, local_extra_size> local_timestamp_field(const source_times_t& times) {
  field_writer_t<local_extra_size> f;
  f.u16(timestamp_tag);
  f.u16(local_extra_size - 4);
  f.u8(timestamp_flags);
  f.u32(times.modification);
  f.u32(times.access);
  f.u32(times.creation);
  return f.bytes;
}

std::array<unsigned char, central_extra_size> central_timestamp_field(const source_times_t& times) {
  // The central form repeats the local flags byte although only the modification time follows.
  field_writer_t<central_extra_size> f;
  f.u16(timestamp_tag);
  f.u16(central_extra_size - 4);
  f.u8(timestamp_flags);
  f.u32(times.modification);
  return f.bytes;
}

std::uint32_t lay_out_local_header(const central_record_t& record,
                                   const std::array<unsigned char, local_extra_size>& local_extra,
                                   unsigned char* out) {
  field_writer_t<local_header_size> f;
  f.u32(format::local_signature);
  f.u16(record.version_needed);
  put_shared_fields(f, record);
  f.u16(local_extra_size);
  unsigned char* p = out;
  p = std::copy(f.bytes.begin(), f.bytes.end(), p);
  p = std::copy(record.name.begin(), record.name.end(), p);
  p = std::copy(local_extra.begin(), local_extra.end(), p);
  return static_cast<std::uint32_t>(p - out);
}

bool write_local_header(zip_archive_t* archive, const central_record_t& record,
                        const std::array<unsigned char, local_extra_size>& local_extra,
                        std::uint32_t* written) {
  std::array<unsigned char, max_local_header_bytes> header;
  const std::uint32_t length = lay_out_local_header(record, local_extra, header.data());
  return put(archive, header.data(), length, written);
}

std::uint32_t lay_out_central_header(const central_record_t& record, std::uint64_t zip64_past,
                                     unsigned char* out) {
  // Only the offset can outgrow its field: an entry's own sizes are kept below 4 GiB (see zip_add).
  const bool zip64_offset = record.local_header_offset > zip64_past;
  const std::uint16_t extra_size =
      static_cast<std::uint16_t>(central_extra_size + (zip64_offset ? zip64_offset_extra_size : 0));
  field_writer_t<central_header_size> f;
  f.u32(format::central_signature);
  f.u16(record.version_made_by);
  f.u16(zip64_offset ? zip64_version : record.version_needed);
  put_shared_fields(f, record);
  f.u16(extra_size);
  f.u16(0);  // comment length: the comment is always empty
  f.u16(0);  // disk number start
  f.u16(record.internal_attributes);
  f.u32(record.external_attributes);
  f.u32(zip64_offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(record.local_header_offset));
  unsigned char* p = out;
  p = std::copy(f.bytes.begin(), f.bytes.end(), p);
  p = std::copy(record.name.begin(), record.name.end(), p);
  p = std::copy(record.central_extra.begin(), record.central_extra.end(), p);
  if (zip64_offset) {
    field_writer_t<zip64_offset_extra_size> z;
    z.u16(zip64_extra_tag);
    z.u16(zip64_offset_extra_size - 4);
    z.u64(record.local_header_offset);
    p = std::copy(z.bytes.begin(), z.bytes.end(), p);
  }
  return static_cast<std::uint32_t>(p - out);
}

bool write_end_record(zip_archive_t* archive, std::uint16_t records, std::uint32_t directory_size,
                      std::uint32_t directory_offset, std::uint32_t* written) {
  field_writer_t<end_record_size> f;
  f.u32(format::end_signature);
  f.u16(0);  // number of this disk
  f.u16(0);  // disk where the central directory starts
  f.u16(records);
  f.u16(records);
  f.u32(directory_size);
  f.u32(directory_offset);
  f.u16(0);  // comment length
  return put(archive, f.bytes.data(), end_record_size, written);
}

bool write_zip64_end_records(zip_archive_t* archive, std::uint64_t records, std::uint64_t directory_size,
                             std::uint64_t directory_offset, std::uint32_t* written) {
  const std::uint64_t record_offset = archive->running_offset;
  field_writer_t<zip64_end_record_size> r;
  r.u32(format::zip64_end_signature);
  r.u64(zip64_end_record_size - 12);  // the record's size, counted behind this field
  r.u16(static_cast<std::uint16_t>((version_made_by & 0xFF00) | zip64_version));
  r.u16(zip64_version);
  r.u32(0);  // number of this disk
  r.u32(0);  // disk where the central directory starts
  r.u64(records);
  r.u64(records);
  r.u64(directory_size);
  r.u64(directory_offset);
  field_writer_t<zip64_locator_size> l;
  l.u32(format::zip64_locator_signature);
  l.u32(0);  // disk holding the ZIP64 end record
  l.u64(record_offset);
  l.u32(1);  // total number of disks
  return put(archive, r.bytes.data(), zip64_end_record_size, written) &&
         put(archive, l.bytes.data(), zip64_locator_size, written);
}

}  // namespace zip
