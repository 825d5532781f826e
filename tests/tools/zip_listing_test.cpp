// The receiver's ZIP directory reader, checked against archives written and listed by Python's zipfile.
#include "tools/log_receiver/zip_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "tests/tools/scratch.h"

namespace {

using receiver::read_zip_listing_bytes;
using receiver::zip_listing_t;
using receiver_test::make_zip_with_python;

// Python's own view of the archive: one "name size packed method" line per entry.
std::string python_listing(const std::string& archive) {
  test_support::temp_folder_t dir;
  receiver_test::write_file(dir.path().string() + "/a.zip", archive);
  std::string out;
  int rc =
      receiver_test::run_program({"python3", "-c",
                                  "import sys, zipfile\n"
                                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                  "    print(i.filename, i.file_size, i.compress_size, i.compress_type)\n",
                                  dir.path().string() + "/a.zip"},
                                 &out);
  EXPECT_EQ(rc, 0);
  return out;
}

std::string our_listing(const zip_listing_t& listing) {
  std::ostringstream out;
  for (const auto& e : listing.entries) {
    out << e.name << ' ' << e.uncompressed_size << ' ' << e.compressed_size << ' ' << e.method << '\n';
  }
  return out.str();
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Little-endian values appended.
void append(std::string& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
}

std::uint32_t get(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The archive as a writer lays it out past 4 GiB: every central size and offset stored as 0xFFFFFFFF with its
// value in a ZIP64 extra field, and the ZIP64 end record and its locator before an end record whose counts,
// size and offset are saturated. (classic has no comment.)
std::string as_zip64(const std::string& classic) {
  const std::size_t end = classic.size() - 22;
  const std::uint32_t count = get(classic, end + 10, 2);
  const std::uint32_t directory_offset = get(classic, end + 16, 4);
  std::string out = classic.substr(0, directory_offset);
  std::size_t at = directory_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t name = get(classic, at + 28, 2), extra = get(classic, at + 30, 2),
                      comment = get(classic, at + 32, 2);
    std::string header = classic.substr(at, 46);
    put32(header, 20, 0xFFFFFFFF);
    put32(header, 24, 0xFFFFFFFF);
    put32(header, 42, 0xFFFFFFFF);
    header[30] = static_cast<char>(extra + 28);
    header[31] = static_cast<char>((extra + 28) >> 8);
    out += header + classic.substr(at + 46, name + extra);
    append(out, 0x0001, 2);
    append(out, 24, 2);
    append(out, get(classic, at + 24, 4), 8);
    append(out, get(classic, at + 20, 4), 8);
    append(out, get(classic, at + 42, 4), 8);
    out += classic.substr(at + 46 + name + extra, comment);
    at += 46 + name + extra + comment;
  }
  const std::size_t zip64_end = out.size();
  append(out, 0x06064B50, 4);
  append(out, 44, 8);
  append(out, 45, 2);
  append(out, 45, 2);
  append(out, 0, 8);  // this disk, the directory's disk
  append(out, count, 8);
  append(out, count, 8);
  append(out, zip64_end - directory_offset, 8);
  append(out, directory_offset, 8);
  append(out, 0x07064B50, 4);
  append(out, 0, 4);
  append(out, zip64_end, 8);
  append(out, 1, 4);
  append(out, 0x06054B50, 4);
  append(out, 0, 4);
  append(out, 0xFFFF, 2);
  append(out, 0xFFFF, 2);
  append(out, 0xFFFFFFFF, 4);
  append(out, 0xFFFFFFFF, 4);
  append(out, 0, 2);
  return out;
}

TEST(ZipListing, AgreesWithPythonOnArchivesItWrote) {
  const std::map<std::string, std::string> files = {
      {"a.log", repeated("2024-05-06 07:08:09 service started\n", 300)},
      {"S/", ""},
      {"S/b.log", "short"},
      {"dump/crash.dmp", std::string(5000, '\0') + "tail"},
  };
  struct case_t {
    const char* what;
    std::string archive;
  };
  const case_t cases[] = {
      {"deflated", make_zip_with_python(files)},
      {"stored", make_zip_with_python(files, true)},
      {"with a comment", make_zip_with_python(files, false, "a comment that pushes the end record forward")},
      {"no entries", make_zip_with_python({})},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    zip_listing_t listing = read_zip_listing_bytes(c.archive);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(our_listing(listing), python_listing(c.archive));
    std::uint64_t packed = 0, unpacked = 0;
    for (const auto& e : listing.entries) {
      packed += e.compressed_size;
      unpacked += e.uncompressed_size;
    }
    EXPECT_EQ(listing.total_compressed, packed);
    EXPECT_EQ(listing.total_uncompressed, unpacked);
  }
}

// Sizes and offsets from the ZIP64 extra field and the directory from the ZIP64 end record, as Python reads
// them too; a locator that points at no ZIP64 end record fails the listing.
TEST(ZipListing, ReadsZip64RecordsAndExtraFields) {
  const std::string classic = make_zip_with_python(
      {{"a.log", repeated("2024-05-06 07:08:09 service started\n", 300)}, {"S/", ""}, {"S/b.gz", "short"}});
  const std::string zip64 = as_zip64(classic);
  const zip_listing_t listing = read_zip_listing_bytes(zip64);
  ASSERT_TRUE(listing.ok) << listing.error;
  EXPECT_TRUE(listing.zip64.present);
  EXPECT_EQ(our_listing(listing), python_listing(zip64));
  EXPECT_EQ(our_listing(listing), our_listing(read_zip_listing_bytes(classic)));
  const zip_listing_t before = read_zip_listing_bytes(classic);
  ASSERT_EQ(listing.entries.size(), before.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    EXPECT_EQ(listing.entries[i].compressed, 0xFFFFFFFFu);
    EXPECT_EQ(listing.entries[i].local_header_offset, before.entries[i].local_header_offset);
  }

  std::string misplaced = zip64;
  put32(misplaced, zip64.size() - 22 - 20 + 8, 3);  // the locator's offset of the ZIP64 end record
  const zip_listing_t damaged = read_zip_listing_bytes(misplaced);
  EXPECT_FALSE(damaged.ok);
  EXPECT_FALSE(damaged.error.empty());
}

// A directory larger than one read of the reader (1 MiB), with headers across the reads' edges and one near
// the largest a header can be, lists as Python lists it; kept to its first entries, the count and the
// totals still cover every entry.
TEST(ZipListing, ReadsADirectoryLargerThanOneReadWholeOrKeepsItsFirstEntries) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8000; ++i)
    files["log/" + std::to_string(100000 + i) + "/" + std::string(150, 'n')] = "x";
  files["log/5/" + std::string(65000, 'w')] = repeated("long name\n", 10);
  const std::string archive = make_zip_with_python(files);
  const zip_listing_t whole = read_zip_listing_bytes(archive);
  ASSERT_TRUE(whole.ok) << whole.error;
  ASSERT_GT(whole.directory_size, 3u << 19);  // past the first read of 1 MiB
  EXPECT_EQ(whole.entries.size(), files.size());
  EXPECT_EQ(our_listing(whole), python_listing(archive));

  test_support::temp_folder_t dir;
  receiver_test::write_file(dir.path().string() + "/big.zip", archive);
  const zip_listing_t cut = receiver::read_zip_listing_file(dir.path().string() + "/big.zip", 100);
  ASSERT_TRUE(cut.ok) << cut.error;
  ASSERT_EQ(cut.entries.size(), 100u);
  EXPECT_EQ(cut.records, files.size());
  EXPECT_EQ(cut.total_compressed, whole.total_compressed);
  EXPECT_EQ(cut.total_uncompressed, whole.total_uncompressed);
  for (std::size_t i = 0; i < cut.entries.size(); ++i) EXPECT_EQ(cut.entries[i].name, whole.entries[i].name);
}

TEST(ZipListing, ReadsFilesTheSameWayAsMemory) {
  test_support::temp_folder_t dir;
  const std::string archive = make_zip_with_python({{"x.log", repeated("abc", 1000)}, {"y.log", "y"}});
  receiver_test::write_file(dir.path().string() + "/x.zip", archive);
  zip_listing_t from_file = receiver::read_zip_listing_file(dir.path().string() + "/x.zip");
  ASSERT_TRUE(from_file.ok) << from_file.error;
  EXPECT_EQ(our_listing(from_file), our_listing(read_zip_listing_bytes(archive)));
  EXPECT_FALSE(receiver::read_zip_listing_file(dir.path().string() + "/missing.zip").ok);
}

TEST(ZipListing, RefusesDamagedArchivesInsteadOfGuessing) {
  const std::string good = make_zip_with_python({{"a.log", repeated("line\n", 100)}, {"b.log", "b"}});
  const std::size_t end = good.size() - 22;  // no comment: the end record is the last 22 bytes
  ASSERT_EQ(good.compare(end, 4, "PK\x05\x06"), 0);

  std::string more_entries_than_headers = good;
  more_entries_than_headers[end + 10] = 3;
  std::string directory_past_end = good;
  put32(directory_past_end, end + 16, static_cast<std::uint32_t>(good.size()));
  std::string bad_header_signature = good;
  bad_header_signature[good.find("PK\x01\x02") + 2] = 'X';
  std::string name_runs_past_directory = good;
  name_runs_past_directory[good.rfind("PK\x01\x02") + 28] = '\x7f';

  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a zip", repeated("plain text, no archive here\n", 10)},
      {"cut short", good.substr(0, good.size() - 5)},
      {"more entries than headers", more_entries_than_headers},
      {"directory past the end", directory_past_end},
      {"bad header signature", bad_header_signature},
      {"name runs past the directory", name_runs_past_directory},
  };
  for (const auto& [what, bytes] : cases) {
    zip_listing_t listing = read_zip_listing_bytes(bytes);
    EXPECT_FALSE(listing.ok) << what;
    EXPECT_FALSE(listing.error.empty()) << what;
  }
}

TEST(ZipListing, RatioText) {
  EXPECT_EQ(receiver::compression_ratio_text(1, 4), "25.0%");
  EXPECT_EQ(receiver::compression_ratio_text(0, 0), "-");
  EXPECT_EQ(receiver::compression_ratio_text(30, 10), "300.0%");
}

}  // namespace
