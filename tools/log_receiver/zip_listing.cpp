/*
 * Lists an uploaded archive with the shared ZIP reader, from bytes in memory or from a file read
 * by pread at offsets, and formats compression ratios. When the file cannot be opened or sized,
 * the listing carries only an error text.
 */
#include "tools/log_receiver/zip_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace receiver {
namespace {

zip_listing_t failure(const std::string& why) {
  zip_listing_t listing;
  listing.error = why;
  return listing;
}

}  // namespace

zip_listing_t read_zip_listing_bytes(const std::string& archive) {
  return zip_listing::read_listing(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
}

zip_listing_t read_zip_listing_file(const std::string& path, std::uint64_t keep_entries) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("cannot open the file");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return failure("cannot read the file size");
  }
  // The size from fstat gives the reader the archive's bounds; the callback fills exactly length
  // bytes, retrying on EINTR, and fails on an error or an early end of file.
  zip_listing_t listing = zip_listing::read_listing(
      static_cast<std::uint64_t>(st.st_size),
      [fd](std::uint64_t offset, std::size_t length, zip_listing::bytes_t& out) {
        out.assign(length, 0);
        std::size_t done = 0;
        while (done < length) {
          ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          done += static_cast<std::size_t>(n);
        }
        return true;
      },
      keep_entries);
  ::close(fd);
  return listing;
}

std::string compression_ratio_text(std::uint64_t compressed, std::uint64_t uncompressed) {
  // A zero original size would divide by zero.
  if (uncompressed == 0) return "-";
  char text[32];
  // Example: 375 compressed of 1000 gives "37.5%"; data that grew in compression shows more than
  // 100%.
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
  return text;
}

}  // namespace receiver
