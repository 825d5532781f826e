// Reads back the central directory of an archive, independently of the writer, so the walk's tests can see
// which entries were added and in what order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct listed_entry_t {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
};

inline std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// Entries in central-directory order; an empty list with ok false when the archive has no end record.
inline std::vector<listed_entry_t> list_archive(const std::string& archive, bool* ok) {
  std::vector<listed_entry_t> entries;
  *ok = false;
  if (archive.size() < 22) return entries;
  const std::size_t end = archive.size() - 22;
  if (le(archive, end, 4) != 0x06054B50) return entries;
  const std::uint32_t count = le(archive, end + 10, 2);
  std::size_t at = le(archive, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (le(archive, at, 4) != 0x02014B50) return entries;
    listed_entry_t entry;
    entry.method = static_cast<std::uint16_t>(le(archive, at + 10, 2));
    entry.compressed = le(archive, at + 20, 4);
    entry.size = le(archive, at + 24, 4);
    const std::uint32_t name_length = le(archive, at + 28, 2);
    entry.name = archive.substr(at + 46, name_length);
    entries.push_back(entry);
    at += 46 + name_length + le(archive, at + 30, 2) + le(archive, at + 32, 2);
  }
  *ok = true;
  return entries;
}

inline std::vector<std::string> entry_names(const std::vector<listed_entry_t>& entries) {
  std::vector<std::string> names;
  for (const listed_entry_t& entry : entries) names.push_back(entry.name);
  return names;
}
