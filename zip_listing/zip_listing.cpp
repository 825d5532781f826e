#include "zip_listing/zip_listing.h"

#include <algorithm>
#include <utility>

namespace zip_listing {

std::uint16_t get16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t get32(const unsigned char* at) {
  return static_cast<std::uint32_t>(get16(at)) | static_cast<std::uint32_t>(get16(at + 2)) << 16;
}

std::uint64_t get64(const unsigned char* at) {
  return static_cast<std::uint64_t>(get32(at)) | static_cast<std::uint64_t>(get32(at + 4)) << 32;
}

namespace {

// The run of fields the local and the central header share, in the same order, from the version needed to the
// extra field's length; b points at the first of them.
template <typename header_t>
void read_shared_fields(const unsigned char* b, header_t* h) {
  h->version_needed = get16(b);
  h->flags = get16(b + 2);
  h->method = get16(b + 4);
  h->dos_time = get16(b + 6);
  h->dos_date = get16(b + 8);
  h->crc = get32(b + 10);
  h->compressed = get32(b + 14);
  h->uncompressed = get32(b + 18);
  h->name_length = get16(b + 22);
  h->extra_length = get16(b + 24);
}

constexpr std::size_t max_comment = 0xFFFF;  // the comment length field is 16 bits
constexpr std::uint32_t saturated32 = 0xFFFFFFFF;

listing_t failure(std::string why) {
  listing_t listing;
  listing.error = std::move(why);
  return listing;
}

// The data of the first extra-field block with tag; false when there is none or the field is malformed
// before it.
bool find_extra(const bytes_t& extra, std::uint16_t tag, std::size_t* at, std::size_t* length) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const std::size_t size = get16(extra.data() + pos + 2);
    if (size > extra.size() - pos - 4) return false;
    if (get16(extra.data() + pos) == tag) {
      *at = pos + 4;
      *length = size;
      return true;
    }
    pos += 4 + size;
  }
  return false;
}

// The values of a ZIP64 extra field, taken in their order for the fields stored as saturated. A saturated
// field without its value keeps the stored value, as an archive without ZIP64 means it.
class zip64_values_t {
 public:
  explicit zip64_values_t(const bytes_t& extra) : extra_(extra) {
    found_ = find_extra(extra, zip64_extra_tag, &at_, &length_);
  }
  void take(bool saturated, std::uint64_t* value) {
    if (!saturated || !found_ || length_ < 8) return;
    *value = get64(extra_.data() + at_);
    at_ += 8;
    length_ -= 8;
  }
  std::size_t left() const { return found_ ? length_ : 0; }

 private:
  const bytes_t& extra_;
  bool found_ = false;
  std::size_t at_ = 0;
  std::size_t length_ = 0;
};

std::string header_number(std::uint64_t i, std::uint64_t count) {
  return "central header " + std::to_string(i + 1) + " of " + std::to_string(count);
}

// Reads the ZIP64 end record that the locator before the end record points at, when there is a locator.
// Empty text when there is none or it was read; otherwise what is wrong.
std::string read_zip64_end(std::uint64_t size, const read_t& read, std::uint64_t end_offset, zip64_end_t* z) {
  if (end_offset < zip64_locator_size) return "";
  const std::uint64_t locator_at = end_offset - zip64_locator_size;
  bytes_t locator;
  if (!read(locator_at, zip64_locator_size, locator)) return "cannot read the ZIP64 end record locator";
  if (get32(locator.data()) != zip64_locator_signature) return "";
  z->present = true;
  z->locator_disk = get32(locator.data() + 4);
  z->record_offset = get64(locator.data() + 8);
  z->disks = get32(locator.data() + 16);
  if (z->record_offset > locator_at || locator_at - z->record_offset < zip64_end_size || locator_at > size) {
    return "the ZIP64 end record lies outside the archive";
  }
  bytes_t r;
  if (!read(z->record_offset, zip64_end_size, r)) return "cannot read the ZIP64 end record";
  z->signature = get32(r.data());
  z->record_size = get64(r.data() + 4);
  z->made_by = get16(r.data() + 12);
  z->version_needed = get16(r.data() + 14);
  z->disk = get32(r.data() + 16);
  z->directory_disk = get32(r.data() + 20);
  z->records_here = get64(r.data() + 24);
  z->records = get64(r.data() + 32);
  z->directory_size = get64(r.data() + 40);
  z->directory_offset = get64(r.data() + 48);
  if (z->signature != zip64_end_signature) return "no ZIP64 end record where its locator points";
  return "";
}

// The central header at at of directory (whose first byte stands at base in the archive); failure text, or
// empty when it was read.
// The largest central header (its name, extra field and comment each at their 16-bit limit), and how much
// of the directory is read at once.
constexpr std::uint64_t max_central_size = central_size + 3 * 65535;
constexpr std::uint64_t directory_window = 1 << 20;

std::string read_central(const bytes_t& directory, std::size_t at, std::uint64_t base, std::uint64_t i,
                         std::uint64_t count, central_header_t* h, std::size_t* next) {
  const unsigned char* b = directory.data() + at;
  if (directory.size() - at < central_size || get32(b) != central_signature) {
    return header_number(i, count) + " is damaged";
  }
  h->offset = base + at;
  h->signature = get32(b);
  h->made_by = get16(b + 4);
  read_shared_fields(b + 6, h);
  h->comment_length = get16(b + 32);
  h->disk = get16(b + 34);
  h->internal = get16(b + 36);
  h->external = get32(b + 38);
  h->local_offset = get32(b + 42);
  const std::size_t record = central_size + h->name_length + h->extra_length + h->comment_length;
  if (directory.size() - at < record) {
    return "central header " + std::to_string(i + 1) + " runs past the directory";
  }
  const unsigned char* name = b + central_size;
  h->name.assign(reinterpret_cast<const char*>(name), h->name_length);
  h->extra.assign(name + h->name_length, name + h->name_length + h->extra_length);
  h->uncompressed_size = h->uncompressed;
  h->compressed_size = h->compressed;
  h->local_header_offset = h->local_offset;
  zip64_values_t zip64(h->extra);
  zip64.take(h->uncompressed == saturated32, &h->uncompressed_size);
  zip64.take(h->compressed == saturated32, &h->compressed_size);
  zip64.take(h->local_offset == saturated32, &h->local_header_offset);
  *next = at + record;
  return "";
}

}  // namespace

listing_t read_listing(std::uint64_t size, const read_t& read, std::uint64_t keep_entries) {
  if (size < end_size) return failure("too short for a ZIP archive");

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment; search that tail backwards so
  // the last record wins, and accept only one whose comment length reaches exactly to the end of the file.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + max_comment));
  const std::uint64_t tail_start = size - tail_size;
  bytes_t tail;
  if (!read(tail_start, tail_size, tail)) return failure("cannot read the end of the file");
  std::size_t end_at = tail_size;
  for (std::size_t i = tail_size - end_size + 1; i-- > 0;) {
    if (get32(tail.data() + i) == end_signature && i + end_size + get16(tail.data() + i + 20) == tail_size) {
      end_at = i;
      break;
    }
  }
  if (end_at == tail_size) return failure("no end of central directory record");

  listing_t listing;
  end_record_t& e = listing.end;
  const unsigned char* b = tail.data() + end_at;
  e.offset = tail_start + end_at;
  e.signature = get32(b);
  e.disk = get16(b + 4);
  e.directory_disk = get16(b + 6);
  e.records_here = get16(b + 8);
  e.records = get16(b + 10);
  e.directory_size = get32(b + 12);
  e.directory_offset = get32(b + 16);
  e.comment_length = get16(b + 20);
  listing.records = e.records;
  listing.directory_size = e.directory_size;
  listing.directory_offset = e.directory_offset;
  listing.end_records_offset = e.offset;

  const std::string zip64_error = read_zip64_end(size, read, e.offset, &listing.zip64);
  if (!zip64_error.empty()) return failure(zip64_error);
  if (listing.zip64.present) {
    listing.records = listing.zip64.records;
    listing.directory_size = listing.zip64.directory_size;
    listing.directory_offset = listing.zip64.directory_offset;
    listing.end_records_offset = listing.zip64.record_offset;
  }
  if (listing.directory_offset > listing.end_records_offset ||
      listing.directory_size > listing.end_records_offset - listing.directory_offset) {
    return failure("central directory lies outside the archive");
  }

  // The directory is read a window at a time, so a huge one costs one window of memory. A window always
  // reaches as far as the largest header could from where the next header starts (or to the directory's
  // end), so a header that runs past the window runs past the directory.
  bytes_t window;
  std::uint64_t window_start = 0;  // in the directory
  std::uint64_t position = 0;      // of the next header, in the directory
  for (std::uint64_t i = 0; i < listing.records; ++i) {
    const std::uint64_t reach = std::min<std::uint64_t>(listing.directory_size, position + max_central_size);
    if (position < window_start || reach > window_start + window.size()) {
      const std::uint64_t length =
          std::min<std::uint64_t>(listing.directory_size - position, std::max(directory_window, max_central_size));
      if (!read(listing.directory_offset + position, static_cast<std::size_t>(length), window)) {
        return failure("cannot read the central directory");
      }
      window_start = position;
    }
    central_header_t h;
    std::size_t next = 0;
    const std::string error =
        read_central(window, static_cast<std::size_t>(position - window_start),
                     listing.directory_offset + window_start, i, listing.records, &h, &next);
    if (!error.empty()) return failure(error);
    listing.total_compressed += h.compressed_size;
    listing.total_uncompressed += h.uncompressed_size;
    if (i < keep_entries) listing.entries.push_back(std::move(h));
    position = window_start + next;
  }
  listing.ok = true;
  return listing;
}

bool read_local_header(std::uint64_t size, const read_t& read, std::uint64_t offset, local_header_t* h,
                       std::string* error) {
  bytes_t fixed;
  if (offset > size || size - offset < local_size || !read(offset, local_size, fixed)) {
    *error = "the local header lies outside the archive";
    return false;
  }
  const unsigned char* b = fixed.data();
  h->offset = offset;
  h->signature = get32(b);
  read_shared_fields(b + 4, h);
  const std::size_t variable = std::size_t{h->name_length} + h->extra_length;
  bytes_t rest;
  if (size - offset - local_size < variable || !read(offset + local_size, variable, rest)) {
    *error = "the local header's name and extra field run past the archive";
    return false;
  }
  h->name.assign(rest.begin(), rest.begin() + h->name_length);
  h->extra.assign(rest.begin() + h->name_length, rest.end());
  h->data_offset = offset + local_size + variable;
  h->uncompressed_size = h->uncompressed;
  h->compressed_size = h->compressed;
  // A local header's ZIP64 field holds both sizes when either is saturated.
  if (h->uncompressed == saturated32 || h->compressed == saturated32) {
    zip64_values_t zip64(h->extra);
    const bool both = zip64.left() >= 16;
    zip64.take(both || h->uncompressed == saturated32, &h->uncompressed_size);
    zip64.take(both || h->compressed == saturated32, &h->compressed_size);
  }
  return true;
}

namespace {

read_t memory_reader(const unsigned char* archive, std::size_t size) {
  return [archive, size](std::uint64_t offset, std::size_t length, bytes_t& out) {
    if (offset > size || length > size - offset) return false;
    out.assign(archive + offset, archive + offset + length);
    return true;
  };
}

}  // namespace

listing_t read_listing(const unsigned char* archive, std::size_t size, std::uint64_t keep_entries) {
  return read_listing(size, memory_reader(archive, size), keep_entries);
}

bool read_local_header(const unsigned char* archive, std::size_t size, std::uint64_t offset,
                       local_header_t* out, std::string* error) {
  return read_local_header(size, memory_reader(archive, size), offset, out, error);
}

}  // namespace zip_listing
