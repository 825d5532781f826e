// Builds small crash dumps byte by byte from the format's documented layout, for tests that need a field the
// real dumps lack (process times, a service pack, names beyond ASCII) and as the sound base that the damaged
// and hostile cases change one field of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace minidump_test {

using bytes_t = std::vector<unsigned char>;

void put16(bytes_t& b, std::size_t at, std::uint16_t v);
void put32(bytes_t& b, std::size_t at, std::uint32_t v);
void put64(bytes_t& b, std::size_t at, std::uint64_t v);

struct module_fields_t {
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  std::u16string path;
  // File version as four 16-bit parts; all zero writes no version (the fixed-info signature stays 0).
  std::uint16_t version[4] = {0, 0, 0, 0};
};

// Header, then a directory with room for eight entries, then the streams and strings in the order added.
class dump_builder_t {
 public:
  explicit dump_builder_t(std::uint32_t time_stamp = 0) : time_stamp_(time_stamp) {}

  // Each adds one stream and returns its offset in the dump.
  std::uint32_t exception(std::uint32_t thread, std::uint32_t code, std::uint64_t address);
  std::uint32_t modules(const std::vector<module_fields_t>& modules);
  std::uint32_t system(std::uint16_t architecture, std::uint8_t processors, std::uint32_t major,
                       std::uint32_t minor, std::uint32_t build, const std::u16string& service_pack);
  std::uint32_t misc(std::uint32_t flags, std::uint32_t process_id, std::uint32_t create_time);
  std::uint32_t threads(const std::vector<std::uint32_t>& ids);
  std::uint32_t stream(std::uint32_t type, const bytes_t& data);

  // A counted UTF-16 string; its offset.
  std::uint32_t string(const std::u16string& text);

  bytes_t build() const;

  // Where the directory entry of the stream of this type stands (the first of that type).
  std::size_t entry(std::uint32_t type) const { return 32 + 12 * index_.at(type); }
  // Where the name of module i (of the last module list added) stands.
  std::uint32_t module_name(std::size_t i) const { return names_.at(i); }

  static constexpr std::size_t directory_room = 8;
  static constexpr std::size_t data_start = 32 + 12 * directory_room;

 private:
  std::uint32_t append(const bytes_t& data);

  struct entry_t {
    std::uint32_t type, size, rva;
  };
  std::uint32_t time_stamp_;
  std::vector<entry_t> entries_;
  std::map<std::uint32_t, std::size_t> index_;
  std::vector<std::uint32_t> names_;
  bytes_t data_;
};

}  // namespace minidump_test
