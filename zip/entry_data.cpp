// The data phase of an entry: copied unchanged through the staging buffer, or deflated by the compressor,
// which pulls input through source_read_callback and pushes output through output_write_callback. Either
// way the entry's compressed_size ends as the number of entry bytes that really reached the archive file, so
// that running_offset stays equal to the file's length also when a write fails part way.
#include "zip/deflate/deflate.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

constexpr int deflate_level = 8;

// What the compressor's two callbacks reach through its owner pointer.
struct data_phase_t {
  zip_archive_t* archive;
  entry_in_progress_t* entry;
};

std::uint32_t source_read_callback(deflate::deflate_state_t* state, unsigned char* buffer,
                                   std::uint32_t max_bytes) {
  return read_source(static_cast<data_phase_t*>(state->owner)->entry, buffer, max_bytes);
}

void output_write_callback(void* owner, const unsigned char* buffer, std::uint32_t* count) {
  if (*count == 0) return;
  auto* phase = static_cast<data_phase_t*>(owner);
  const std::uint32_t n = write_archive_bytes(phase->archive, buffer, *count);
  phase->entry->compressed_size += n;
  if (n != *count) phase->entry->output_short = true;
  // Any progress counts as taken: the compressor then refills its buffer from the start. A write of 0 leaves
  // the count, so the compressor sees that nothing went out.
  if (n != 0) *count = 0;
}

}  // namespace

bool store_entry_data(zip_archive_t* archive, entry_in_progress_t* entry) {
  entry->compressed_size = 0;
  for (;;) {
    const std::uint32_t n = read_source(entry, archive->staging_buffer.data(), staging_size);
    if (n == 0) return true;
    const std::uint32_t written = write_archive_bytes(archive, archive->staging_buffer.data(), n);
    entry->compressed_size += written;
    if (written < n) return false;
  }
}

bool deflate_entry_data(zip_archive_t* archive, entry_in_progress_t* entry, central_record_t* record) {
  entry->compressed_size = 0;
  entry->output_short = false;
  if (!archive->compressor) archive->compressor = deflate::deflate_new();
  deflate::deflate_state_t* state = archive->compressor.get();
  data_phase_t phase = {archive, entry};
  const deflate::deflate_io_t io = {&phase, source_read_callback, output_write_callback,
                                    archive->staging_buffer.data(), staging_size};
  deflate::deflate_start(state, deflate_level, io, &record->flags);
  const std::uint32_t produced = deflate::deflate_run(state);

  // compressed_size counts what the archive took, not what the compressor produced: after a short write the
  // two differ and the stream in the file is broken.
  return state->error_text == nullptr && !entry->output_short && produced == entry->compressed_size;
}

}  // namespace zip
