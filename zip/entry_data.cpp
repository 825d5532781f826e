// The data phase of an entry: copied unchanged through the staging buffer, or deflated by the compressor,
// which pulls input through source_read_callback and pushes output through output_write_callback. Either
// way the entry's compressed_size ends as the number of entry bytes that really reached the archive file, so
// that running_offset stays equal to the file's length also when a write fails part way.
#include <cstring>

#include "zip/deflate/deflate.h"
#include "zip/format.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

constexpr int deflate_level = 8;

// What the compressor's two callbacks reach through its owner pointer.
struct data_phase_t {
  zip_archive_t* archive;
  entry_in_progress_t* entry;
};

std::uint32_t source_read_callback(deflater::deflate_state_t* state, unsigned char* buffer,
                                   std::uint32_t max_bytes) {
  return read_source(static_cast<data_phase_t*>(state->owner)->entry, buffer, max_bytes);
}

void output_write_callback(void* owner, const unsigned char* buffer, std::uint32_t* count) {
  if (*count == 0) return;
  auto* phase = static_cast<data_phase_t*>(owner);
  const std::uint32_t n = put_entry_data(phase->archive, phase->entry, buffer, *count);
  if (n != *count) phase->entry->output_short = true;
  // Any progress counts as taken: the compressor then refills its buffer from the start. A write of 0 leaves
  // the count, so the compressor sees that nothing went out.
  if (n != 0) *count = 0;
}

}  // namespace

bool write_gathered(zip_archive_t* archive, entry_in_progress_t* entry) {
  entry->gathering = false;
  const std::uint32_t total = entry->header_length + entry->gathered;
  const std::uint32_t n = write_archive_bytes(archive, archive->gather_buffer.data(), total);
  entry->header_written = n < entry->header_length ? n : entry->header_length;
  entry->compressed_size += n - entry->header_written;
  return n == total;
}

std::uint32_t put_entry_data(zip_archive_t* archive, entry_in_progress_t* entry, const unsigned char* bytes,
                             std::uint32_t count) {
  if (entry->gathering) {
    if (count <= staging_size - entry->gathered) {
      std::memcpy(archive->gather_buffer.data() + entry->header_length + entry->gathered, bytes, count);
      entry->gathered += count;
      entry->data_taken += count;
      return count;
    }
    // More than one write's worth after all: the provisional header and what was gathered go out first.
    if (!write_gathered(archive, entry)) return 0;
  }
  const std::uint32_t n = write_archive_bytes(archive, bytes, count);
  entry->compressed_size += n;
  entry->data_taken += n;
  return n;
}

bool store_entry_data(zip_archive_t* archive, entry_in_progress_t* entry) {
  for (;;) {
    const std::uint32_t n = read_source(entry, archive->staging_buffer.data(), staging_size);
    if (n == 0) return true;
    if (put_entry_data(archive, entry, archive->staging_buffer.data(), n) < n) return false;
  }
}

bool deflate_entry_data(zip_archive_t* archive, entry_in_progress_t* entry, central_record_t* record) {
  if (!archive->compressor) archive->compressor = deflater::deflate_new();
  deflater::deflate_state_t* state = archive->compressor.get();
  data_phase_t phase = {archive, entry};
  const deflater::deflate_io_t io = {&phase, source_read_callback, output_write_callback,
                                     archive->staging_buffer.data(), staging_size};
  record->flags |= format::deflate_option_flags(deflate_level);
  deflater::deflate_start(state, deflate_level, io);
  const std::uint32_t produced = deflater::deflate_run(state);

  // data_taken counts what the archive took, not what the compressor produced: after a short write the two
  // differ and the stream in the file is broken.
  return state->error_text == nullptr && !entry->output_short && produced == entry->data_taken;
}

}  // namespace zip
