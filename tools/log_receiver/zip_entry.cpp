/*
 * Hands the unpacked bytes of one archive entry to a sink, from a file path or from a range
 * reader. The path form opens the file through a small descriptor wrapper and passes its
 * pread-based reads to the range form, which does the work. That form reads the entry's local
 * header to find where the data starts. It then copies stored data, or inflates raw deflate data,
 * in chunks until limit bytes have gone out or the entry ends, and reports any failure as text.
 */
#include "tools/log_receiver/zip_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "zip/format.h"
#include "zip_listing/zip_listing.h"

namespace receiver {
namespace {

// Sizes both the input and the output buffer, so memory stays two buffers of this size whatever
// the entry's size.
constexpr std::size_t chunk_size = 16384;

class file_t {
 public:
  // A failed open leaves fd_ negative: ok() reports it and the destructor skips the close.
  explicit file_t(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~file_t() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads up to length bytes at offset; the count read, 0 at the end, -1 on error.
  ssize_t read_at(std::uint64_t offset, char* out, std::size_t length) const {
    for (;;) {
      // pread leaves the descriptor's file offset alone; a read interrupted by a signal is retried
      // rather than reported as an error.
      ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

 private:
  int fd_;
};

}  // namespace

bool read_zip_entry(const std::string& path, const zip_entry_t& entry, std::uint64_t limit,
                    const byte_sink_t& sink, std::string& error) {
  file_t file(path);
  if (!file.ok()) {
    error = "cannot open the archive";
    return false;
  }
  return read_zip_entry(
      [&file](std::uint64_t offset, char* data, std::size_t length) {
        // Narrows ssize_t to the long that range_reader_t returns, keeping -1 for an error and 0
        // for the end.
        return static_cast<long>(file.read_at(offset, data, length));
      },
      entry, limit, sink, error);
}

bool read_zip_entry(const range_reader_t& read, const zip_entry_t& entry, std::uint64_t limit,
                    const byte_sink_t& sink, std::string& error) {
  // Reads the whole range unless the archive ends first.
  struct {
    const range_reader_t& read;
    long read_at(std::uint64_t offset, char* data, std::size_t length) const {
      std::size_t done = 0;
      while (done < length) {
        const long n = read(offset + done, data + done, length - done);
        // A failure after some bytes returns the partial count, so the caller sees a short read
        // instead of an error; -1 only when nothing was read.
        if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
      }
      return static_cast<long>(done);
    }
  } file{read};
  // The local header as the shared reader reads it. The archive's size is not known here: a header, name or
  // extra field past its end shows as a short read.
  zip_listing::local_header_t local;
  std::string reason;
  const zip_listing::read_t read_bytes = [&file](std::uint64_t offset, std::size_t length,
                                                 zip_listing::bytes_t& out) {
    out.resize(length);
    // Succeeds only when the whole length came back, so a header, name or extra field cut off by
    // the archive's end fails here.
    return file.read_at(offset, reinterpret_cast<char*>(out.data()), length) == static_cast<long>(length);
  };
  // UINT64_MAX stands in for the unknown archive size; the header is also refused when its
  // signature is not the local header signature.
  if (!zip_listing::read_local_header(UINT64_MAX, read_bytes, entry.local_header_offset, &local, &reason) ||
      local.signature != zip::format::local_signature) {
    error = "the entry's local header is damaged";
    return false;
  }
  std::uint64_t at = local.data_offset;
  std::uint64_t packed_left = entry.compressed_size;
  // Example: limit 1000 with an uncompressed size of 5000 gives out_left 1000, so only the first
  // 1000 bytes reach the sink.
  std::uint64_t out_left = std::min<std::uint64_t>(limit, entry.uncompressed_size);
  std::unique_ptr<char[]> in(new char[chunk_size]);

  if (entry.method == 0) {
    // For stored data the bytes in the archive are the bytes handed out, so the smaller of the
    // compressed and uncompressed sizes bounds the copy.
    out_left = std::min(out_left, packed_left);
    while (out_left > 0) {
      ssize_t n =
          file.read_at(at, in.get(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, out_left)));
      if (n <= 0) {
        error = "the entry's data ends early";
        return false;
      }
      if (!sink(in.get(), static_cast<std::size_t>(n))) {
        error = "the reader stopped";
        return false;
      }
      at += static_cast<std::uint64_t>(n);
      out_left -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
  if (entry.method != 8) {
    error = "compression method " + std::to_string(entry.method) + " is not supported";
    return false;
  }

  z_stream z{};
  // Negative window bits select raw deflate with no zlib header, the form ZIP method 8 holds.
  if (inflateInit2(&z, -15) != Z_OK) {
    error = "cannot start inflating";
    return false;
  }
  // Calls inflateEnd on every return below, failures included.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::unique_ptr<char[]> out(new char[chunk_size]);
  int rc = Z_OK;
  while (out_left > 0 && rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (packed_left == 0) {
        error = "the entry's deflate data ends early";
        return false;
      }
      ssize_t n = file.read_at(at, in.get(),
                               static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, packed_left)));
      if (n <= 0) {
        error = "the entry's data ends early";
        return false;
      }
      at += static_cast<std::uint64_t>(n);
      packed_left -= static_cast<std::uint64_t>(n);
      z.next_in = reinterpret_cast<Bytef*>(in.get());
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.get());
    // Caps the output at out_left, so inflate never produces past the limit: with out_left 100 at
    // most 100 bytes come out.
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(chunk_size, out_left));
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      error = "the entry's deflate data is damaged";
      return false;
    }
    std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - out.get());
    if (produced > 0 && !sink(out.get(), produced)) {
      error = "the reader stopped";
      return false;
    }
    out_left -= produced;
    // A buffer error with no output while input remains means inflate cannot progress; without
    // this check the loop would repeat forever. With no input left, the next pass reads more
    // instead.
    if (rc == Z_BUF_ERROR && produced == 0 && z.avail_in != 0) {
      error = "the entry's deflate data is damaged";
      return false;
    }
  }
  return true;
}

}  // namespace receiver
