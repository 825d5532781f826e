// The data phase of an entry: copied unchanged through the staging buffer, or deflated by the compressor,
// which pulls input through source_read_callback and pushes output through output_write_callback. Either
// way compressed_size ends as the number of entry bytes that really reached the archive file, so that
// running_offset stays equal to the file's length also when a write fails part way.
#include "zip/deflate/deflate.h"
#include "zip/zip_archive.h"

namespace zip {
namespace {

constexpr int deflate_level = 8;

std::uint32_t source_read_callback(deflater::deflate_state_t* state, unsigned char* buffer,
                                   std::uint32_t max_bytes) {
  return read_source(static_cast<zip_archive_t*>(state->owner), buffer, max_bytes);
}

void output_write_callback(void* owner, const unsigned char* buffer, std::uint32_t* count) {
  if (*count == 0) return;
  auto* archive = static_cast<zip_archive_t*>(owner);
  const std::uint32_t n = write_archive_bytes(archive, buffer, *count);
  archive->compressed_size += n;
  if (n != *count) archive->output_short = true;
  // Any progress counts as taken: the compressor then refills its buffer from the start. A write of 0 leaves
  // the count, so the compressor sees that nothing went out.
  if (n != 0) *count = 0;
}

}  // namespace

bool store_entry_data(zip_archive_t* archive) {
  archive->compressed_size = 0;
  for (;;) {
    const std::uint32_t n = read_source(archive, archive->staging_buffer.data(), staging_size);
    if (n == 0) return true;
    const std::uint32_t written = write_archive_bytes(archive, archive->staging_buffer.data(), n);
    archive->compressed_size += written;
    if (written < n) return false;
  }
}

bool deflate_entry_data(zip_archive_t* archive, zip_entry_t* entry) {
  archive->compressed_size = 0;
  archive->output_short = false;
  if (!archive->compressor) archive->compressor = deflater::deflate_new();
  deflater::deflate_state_t* state = archive->compressor.get();
  const deflater::deflate_io_t io = {archive, source_read_callback, output_write_callback,
                                     archive->staging_buffer.data(), staging_size};
  deflater::deflate_start(state, deflate_level, io, &entry->flags);
  const std::uint32_t produced = deflater::deflate_run(state);

  // compressed_size counts what the archive took, not what the compressor produced: after a short write the
  // two differ and the stream in the file is broken.
  return state->error_text == nullptr && !archive->output_short && produced == archive->compressed_size;
}

}  // namespace zip
