#include "tools/log_receiver/zip_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace receiver {
namespace {

// Record layouts of the ZIP format, little-endian throughout.
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::size_t END_SIZE = 22;         // end of central directory record without its comment
constexpr std::size_t MAX_COMMENT = 0xffff;  // the comment length field is 16 bits
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::size_t CENTRAL_SIZE = 46;  // central file header without name, extra field and comment

std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

std::uint32_t get32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}

zip_listing_t failure(const std::string& why) {
  zip_listing_t listing;
  listing.error = why;
  return listing;
}

}  // namespace

zip_listing_t read_zip_listing(std::uint64_t size, const zip_reader_t& read) {
  if (size < END_SIZE) return failure("too short for a ZIP archive");

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment; search that tail backwards so
  // the last record wins, and accept only one whose comment length reaches exactly to the end of the file.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, END_SIZE + MAX_COMMENT));
  const std::uint64_t tail_start = size - tail_size;
  std::string tail;
  if (!read(tail_start, tail_size, tail)) return failure("cannot read the end of the file");
  std::size_t end_at = std::string::npos;
  for (std::size_t i = tail_size - END_SIZE + 1; i-- > 0;) {
    if (get32(tail, i) == END_SIGNATURE && i + END_SIZE + get16(tail, i + 20) == tail_size) {
      end_at = i;
      break;
    }
  }
  if (end_at == std::string::npos) return failure("no end of central directory record");

  const std::uint16_t count = get16(tail, end_at + 10);
  const std::uint32_t directory_size = get32(tail, end_at + 12);
  const std::uint32_t directory_offset = get32(tail, end_at + 16);
  if (static_cast<std::uint64_t>(directory_offset) + directory_size > tail_start + end_at) {
    return failure("central directory lies outside the archive");
  }

  std::string directory;
  if (!read(directory_offset, directory_size, directory)) return failure("cannot read the central directory");

  zip_listing_t listing;
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + CENTRAL_SIZE > directory.size() || get32(directory, at) != CENTRAL_SIGNATURE) {
      return failure("central header " + std::to_string(i + 1) + " of " + std::to_string(count) +
                     " is damaged");
    }
    const std::size_t name_length = get16(directory, at + 28);
    const std::size_t extra_length = get16(directory, at + 30);
    const std::size_t comment_length = get16(directory, at + 32);
    const std::size_t record = CENTRAL_SIZE + name_length + extra_length + comment_length;
    if (at + record > directory.size()) {
      return failure("central header " + std::to_string(i + 1) + " runs past the directory");
    }
    zip_entry_t entry;
    entry.method = get16(directory, at + 10);
    entry.compressed_size = get32(directory, at + 20);
    entry.uncompressed_size = get32(directory, at + 24);
    entry.local_header_offset = get32(directory, at + 42);
    entry.name = directory.substr(at + CENTRAL_SIZE, name_length);
    listing.total_compressed += entry.compressed_size;
    listing.total_uncompressed += entry.uncompressed_size;
    listing.entries.push_back(std::move(entry));
    at += record;
  }
  listing.ok = true;
  return listing;
}

zip_listing_t read_zip_listing_bytes(const std::string& archive) {
  return read_zip_listing(archive.size(), [&](std::uint64_t offset, std::size_t length, std::string& out) {
    if (offset > archive.size() || length > archive.size() - offset) return false;
    out.assign(archive, static_cast<std::size_t>(offset), length);
    return true;
  });
}

zip_listing_t read_zip_listing_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("cannot open the file");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return failure("cannot read the file size");
  }
  zip_listing_t listing = read_zip_listing(static_cast<std::uint64_t>(st.st_size),
                                           [fd](std::uint64_t offset, std::size_t length, std::string& out) {
                                             out.assign(length, '\0');
                                             std::size_t done = 0;
                                             while (done < length) {
                                               ssize_t n = ::pread(fd, &out[done], length - done,
                                                                   static_cast<off_t>(offset + done));
                                               if (n < 0 && errno == EINTR) continue;
                                               if (n <= 0) return false;
                                               done += static_cast<std::size_t>(n);
                                             }
                                             return true;
                                           });
  ::close(fd);
  return listing;
}

std::string compression_ratio_text(std::uint64_t compressed, std::uint64_t uncompressed) {
  if (uncompressed == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
  return text;
}

}  // namespace receiver
