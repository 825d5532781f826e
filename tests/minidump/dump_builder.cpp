/*
 * Lays out a minidump in memory. Each stream or string goes into a data area, padded to 4 bytes,
 * and its offset is counted from data_start, which is 128: a 32-byte header plus room for eight
 * 12-byte directory entries. build() then puts the header and the directory in front of the data.
 * A stream that points at strings, such as a module's name or the service pack, appends those
 * strings first, so their offsets are known when its own bytes are filled in. All numbers are
 * written little-endian.
 */
#include "tests/minidump/dump_builder.h"

#include <stdexcept>

namespace minidump_test {

// The low byte is written first. at() throws std::out_of_range instead of writing past the buffer,
// so a wrong offset in a test fails loudly.
void put16(bytes_t& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<unsigned char>(v);
  b.at(at + 1) = static_cast<unsigned char>(v >> 8);
}
void put32(bytes_t& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void put64(bytes_t& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v));
  put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// The offset is data_start plus what is already appended. Padding keeps the next item on 4 bytes:
// 6 bytes appended at 128 take 8, and the next item starts at 136.
std::uint32_t dump_builder_t::append(const bytes_t& data) {
  const auto rva = static_cast<std::uint32_t>(data_start + data_.size());
  data_.insert(data_.end(), data.begin(), data.end());
  while (data_.size() % 4 != 0) data_.push_back(0);
  return rva;
}

std::uint32_t dump_builder_t::stream(std::uint32_t type, const bytes_t& data) {
  // The directory has room for exactly eight entries; a ninth would have to stand where the data
  // starts.
  if (entries_.size() == directory_room) throw std::length_error("dump_builder_t: directory full");
  const std::uint32_t rva = append(data);
  // emplace keeps an existing key, so entry() finds the first stream of a type, while a second
  // stream of that type still gets its own directory entry.
  index_.emplace(type, entries_.size());
  // The entry records the size without the padding.
  entries_.push_back({type, static_cast<std::uint32_t>(data.size()), rva});
  return rva;
}

std::uint32_t dump_builder_t::string(const std::u16string& text) {
  // For u"Ab", this makes 8 bytes: a length of 4, the two code units, then the zero. A character
  // beyond 16 bits takes two units.
  bytes_t b(4 + 2 * text.size() + 2, 0);  // the terminating zero is not counted in the length
  put32(b, 0, static_cast<std::uint32_t>(2 * text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) put16(b, 4 + 2 * i, static_cast<std::uint16_t>(text[i]));
  return append(b);
}

std::uint32_t dump_builder_t::exception(std::uint32_t thread, std::uint32_t code, std::uint64_t address) {
  // The thread id goes at offset 0, the code at 8 and the address at 24; every other byte is zero.
  // The stream is written as type 6.
  bytes_t b(168, 0);
  put32(b, 0, thread);
  put32(b, 8, code);
  put64(b, 24, address);
  return stream(6, b);
}

std::uint32_t dump_builder_t::modules(const std::vector<module_fields_t>& modules) {
  // The names are appended before the list so that their offsets can be written into the records.
  // names_ is replaced on each call, so module_name() refers to the last list added.
  names_.clear();
  for (const module_fields_t& m : modules) names_.push_back(string(m.path));
  // A 32-bit count comes first, then 108 bytes per module: the base at offset 0, the size at 8,
  // the name's offset at 20, and the fixed file info from 24.
  bytes_t b(4 + 108 * modules.size(), 0);
  put32(b, 0, static_cast<std::uint32_t>(modules.size()));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::size_t at = 4 + 108 * i;
    const module_fields_t& m = modules[i];
    put64(b, at, m.base);
    put32(b, at + 8, m.size);
    put32(b, at + 20, names_[i]);
    if (m.version[0] || m.version[1] || m.version[2] || m.version[3]) {
      // The signature is written only when some part of the version is nonzero. For example,
      // 2.5.0.1234 gives 0x00020005 and 0x000004D2.
      put32(b, at + 24, 0xFEEF04BD);
      put32(b, at + 32, (std::uint32_t{m.version[0]} << 16) | m.version[1]);
      put32(b, at + 36, (std::uint32_t{m.version[2]} << 16) | m.version[3]);
    }
  }
  return stream(4, b);
}

std::uint32_t dump_builder_t::system(std::uint16_t architecture, std::uint8_t processors, std::uint32_t major,
                                     std::uint32_t minor, std::uint32_t build,
                                     const std::u16string& service_pack) {
  // The service-pack string goes in first; its offset is stored at 24.
  const std::uint32_t csd = string(service_pack);
  bytes_t b(56, 0);
  put16(b, 0, architecture);
  b[6] = processors;
  b[7] = 1;
  put32(b, 8, major);
  put32(b, 12, minor);
  put32(b, 16, build);
  put32(b, 20, 2);
  put32(b, 24, csd);
  return stream(7, b);
}

std::uint32_t dump_builder_t::misc(std::uint32_t flags, std::uint32_t process_id, std::uint32_t create_time) {
  bytes_t b(24, 0);
  // The stream's first field holds its own size, 24, which the reader can check against the
  // directory's size.
  put32(b, 0, 24);
  put32(b, 4, flags);
  put32(b, 8, process_id);
  put32(b, 12, create_time);
  return stream(15, b);
}

std::uint32_t dump_builder_t::threads(const std::vector<std::uint32_t>& ids) {
  // Each thread takes 48 bytes after the count; only the id at the start of each record is filled
  // in.
  bytes_t b(4 + 48 * ids.size(), 0);
  put32(b, 0, static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) put32(b, 4 + 48 * i, ids[i]);
  return stream(3, b);
}

bytes_t dump_builder_t::build() const {
  // The directory offset is always 32. Unused slots stay zero, and the data starts at 128 whatever
  // the count, so the offsets handed out earlier stay right.
  bytes_t b(data_start, 0);
  put32(b, 0, 0x504D444D);
  put32(b, 4, 0xA793);
  put32(b, 8, static_cast<std::uint32_t>(entries_.size()));
  put32(b, 12, 32);
  put32(b, 20, time_stamp_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    put32(b, 32 + 12 * i, entries_[i].type);
    put32(b, 32 + 12 * i + 4, entries_[i].size);
    put32(b, 32 + 12 * i + 8, entries_[i].rva);
  }
  b.insert(b.end(), data_.begin(), data_.end());
  return b;
}

}  // namespace minidump_test
