// The central directory, kept from the adds until close in bounded memory.
//
// Every listed entry costs its central header (46 bytes, the name, 9 bytes of timestamp and, past 4 GiB, 12
// of ZIP64 offset) until the directory is written, which a run over a million small files would otherwise
// hold whole: some 80 MB. The header is laid out as soon as its add succeeds, from values that no later add
// changes, and appended to a buffer of directory_buffer_size bytes. When the next header would not fit, the
// buffer goes to the spill, a temporary file beside the archive that only this writer can open and that the
// system removes when it is closed (or the process ends), and starts again empty. Close copies the spill's
// bytes behind the entries, then the buffer's, then the end records: the same bytes, in the same order, as
// a directory held whole. An archive within the buffer never makes a spill.
//
// The spill's failures are the archive's: a spill that cannot be made, or a write to it that falls short,
// loses headers already listed. The add that met it fails with ZIP_ERR_WRITE, so does every later add
// before writing anything, and close writes neither the directory nor an end record and fails with
// ZIP_ERR_WRITE: the archive is never finished with entries missing from its directory. A spill that cannot
// be read back fails close the same way, with the directory written up to there and no end record.
#include <algorithm>

#include "zip/zip_archive.h"

namespace zip {
namespace {

// Writes count bytes of the directory; running_offset takes what the system took. True when all of it.
bool put_directory_bytes(zip_archive_t* archive, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(count, 0x40000000u));
    const std::uint32_t written = write_archive_bytes(archive, bytes, piece);
    archive->running_offset += written;
    if (written != piece) return false;
    bytes += piece;
    count -= piece;
  }
  return true;
}

// Appends the buffer's headers to the spill, made first when there is none, and empties the buffer.
bool spill_buffer(central_directory_t* directory) {
  if (!directory->spill.valid()) {
    directory->spill = platform::create_temporary(directory->spill_path);
    if (!directory->spill.valid()) return false;
  }
  const unsigned char* bytes = directory->buffer.data();
  std::size_t count = directory->buffer.size();
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(count, 0x40000000u));
    const std::uint32_t written = platform::write_file(directory->spill.get(), bytes, piece);
    directory->spilled += written;
    if (written != piece) return false;
    bytes += piece;
    count -= piece;
  }
  directory->buffer.clear();
  return true;
}

// Copies the spill behind the entries, through the gather buffer, which no add uses any more.
bool copy_spill(zip_archive_t* archive) {
  const central_directory_t& directory = archive->directory;
  if (!platform::seek_from_start(directory.spill.get(), 0)) return false;
  unsigned char* chunk = archive->gather_buffer.data();
  const std::uint64_t chunk_size = archive->gather_buffer.size();
  std::uint64_t left = directory.spilled;
  while (left > 0) {
    const auto want = static_cast<std::uint32_t>(std::min(left, chunk_size));
    std::uint32_t got = 0;
    // A spill shorter than what was written to it is as good as a lost one.
    if (!platform::read_file(directory.spill.get(), chunk, want, &got) || got == 0) return false;
    if (!put_directory_bytes(archive, chunk, got)) return false;
    left -= got;
  }
  return true;
}

}  // namespace

bool list_entry(zip_archive_t* archive, const central_record_t& record) {
  central_directory_t& directory = archive->directory;
  if (directory.broken) return false;
  std::array<unsigned char, max_central_header_bytes> header;
  const std::uint32_t length = lay_out_central_header(record, archive->zip64_past, header.data());
  // The room is taken once; the pages behind what is used are never touched.
  if (directory.buffer.capacity() < directory.buffer_limit) directory.buffer.reserve(directory.buffer_limit);
  if (!directory.buffer.empty() && directory.buffer.size() + length > directory.buffer_limit) {
    if (!spill_buffer(&directory)) {
      directory.broken = true;
      return false;
    }
  }
  directory.buffer.insert(directory.buffer.end(), header.begin(), header.begin() + length);
  directory.entries += 1;
  return true;
}

zip_result_t write_central_directory(zip_archive_t* archive) {
  central_directory_t& directory = archive->directory;
  if (directory.broken) return ZIP_ERR_WRITE;
  const std::uint64_t directory_offset = archive->running_offset;
  // Without every central header the directory is useless: no further headers and no end record.
  if (directory.spilled > 0 && !copy_spill(archive)) return ZIP_ERR_WRITE;
  if (!put_directory_bytes(archive, directory.buffer.data(), directory.buffer.size())) return ZIP_ERR_WRITE;
  const std::uint64_t records = directory.entries;
  const std::uint64_t directory_size = archive->running_offset - directory_offset;
  // An archive within the end record's fields keeps the classic layout byte for byte; past them the ZIP64
  // records carry the true values, and each end record field too small for its value says all ones.
  const std::uint64_t past = archive->zip64_past;
  const bool zip64 = records > end_record_max_entries || directory_offset > past || directory_size > past;
  if (zip64) {
    std::uint32_t written = 0;
    bool ok = write_zip64_end_records(archive, records, directory_size, directory_offset, &written);
    archive->running_offset += written;
    if (!ok) return ZIP_ERR_WRITE;
  }
  const auto field32 = [past](std::uint64_t value) {
    return value > past ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
  };
  const auto end_records = static_cast<std::uint16_t>(std::min(records, end_record_max_entries));
  std::uint32_t written = 0;
  bool ok =
      write_end_record(archive, end_records, field32(directory_size), field32(directory_offset), &written);
  archive->running_offset += written;
  return ok ? ZIP_OK : ZIP_ERR_WRITE;
}

}  // namespace zip
