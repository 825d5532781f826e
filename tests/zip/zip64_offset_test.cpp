// Offsets past 4 GiB without writing 4 GiB: the archive starts behind a hole (start_archive_at), which the
// file systems of the test machines keep sparse, and only the bytes from the archive's start on are read
// back. An entry whose local header starts past 0xFFFFFFFE carries its offset in a ZIP64 field of its central
// header; a central directory that starts there brings the ZIP64 end records. An entry's own sizes stay
// 32-bit: a disk file too large for them is refused before anything is written.
#include "tests/support/host_system.h"
#include "tests/zip/zip_fixture.h"
#include "zip/zip_archive.h"

namespace zip_test {
namespace {

class zip64_offset_test : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    // NTFS fills a hole with real zeros unless the file is marked sparse; under Wine the file is a Linux one.
#ifdef _WIN32
    if (!test_support::running_under_wine()) GTEST_SKIP() << "the hole would be 4 GiB of written zeros here";
#endif
  }

  // The archive file from position from on, read through the platform's own file calls (64-bit positions
  // on both systems).
  bytes_t read_from(const std::string& name, std::uint64_t from) {
    platform::file_t file = platform::open_for_read_share_all(path(name).wstring());
    EXPECT_TRUE(file.valid());
    EXPECT_TRUE(platform::seek_from_start(file.get(), static_cast<std::int64_t>(from)));
    bytes_t bytes;
    unsigned char buffer[65536];
    std::uint32_t got = 0;
    while (platform::read_file(file.get(), buffer, sizeof buffer, &got) && got > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
  }
};

constexpr std::uint64_t marker = 0xFFFFFFFFu;  // a 32-bit field of all ones: "see the ZIP64 field"

TEST_F(zip64_offset_test, OffsetsPast32BitsGoToZip64FieldsAndRecords) {
  // Three stored entries of 53 + 100 bytes each, then a folder and a deflated entry.
  const bytes_t hundred = noise(100, 21);
  const bytes_t text = bytes_of(std::string(5000, 'z'));
  const std::uint64_t entry_bytes = 30 + 6 + 17 + 100;
  auto add_entries = [&](zip_handle_t* h) {
    ASSERT_EQ(add_memory(h, L"one.gz", hundred), ZIP_OK);
    ASSERT_EQ(add_memory(h, L"two.gz", hundred), ZIP_OK);
    ASSERT_EQ(add_memory(h, L"six.gz", hundred), ZIP_OK);
    ASSERT_EQ(zip_add(h, L"dir", nullptr, 0, ZIP_SOURCE_FOLDER), ZIP_OK);
    ASSERT_EQ(add_memory(h, L"dir/text.log", text), ZIP_OK);
  };
  // The same entries from the file's start tell how far the directory lies behind the first entry.
  zip_handle_t* plain = create();
  add_entries(plain);
  const std::uint64_t entries_length = close_and_read(plain).end.directory_offset;
  const std::uint64_t last_32bit = marker - 1;
  struct row_t {
    const char* what;
    std::uint64_t start;
  };
  const row_t rows[] = {
      {"the directory at the last 32-bit offset: classic throughout", last_32bit - entries_length},
      {"the directory at the marker: ZIP64 end records only", marker - entries_length},
      {"the folder at the last 32-bit offset, the entry behind it past", last_32bit - 3 * entry_bytes},
      {"the second entry exactly at the marker", marker - entry_bytes},
      {"every entry past 4 GiB", 0x100000000ull + 12345},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    zip_handle_t* h = create();
    ASSERT_TRUE(zip::start_archive_at(h, row.start));
    add_entries(h);
    ASSERT_EQ(zip_close(h), ZIP_OK);

    const bytes_t bytes = read_from("a.zip", row.start);
    archive_layout_t a;
    ASSERT_EQ(read_layout(bytes, &a, row.start), "");
    ASSERT_EQ(a.central.size(), 5u);
    std::uint64_t expected_at = row.start;
    for (std::size_t i = 0; i < a.central.size(); ++i) {
      const central_header_t& c = a.central[i];
      SCOPED_TRACE(c.name);
      const bool past = expected_at > last_32bit;
      EXPECT_EQ(c.local_header_at(), expected_at);
      EXPECT_EQ(a.local[i].offset, expected_at);
      EXPECT_EQ(c.has_zip64, past);
      EXPECT_EQ(c.version_needed, past ? 45 : 20);
      if (past) {
        EXPECT_EQ(c.local_offset, marker);
        EXPECT_EQ(c.zip64_size, 8);
        EXPECT_EQ(c.extra_length, 9 + 12);
      } else {
        EXPECT_EQ(c.local_offset, expected_at);
        EXPECT_EQ(c.extra_length, 9);
      }
      // The timestamp field comes first either way, unchanged.
      EXPECT_EQ(read_timestamp(c.extra).modification, read_timestamp(a.local[i].extra).modification);
      // The local header is the classic one: version 20, no ZIP64 field.
      EXPECT_EQ(a.local[i].version_needed, 20);
      EXPECT_EQ(a.local[i].extra_length, 17);
      EXPECT_EQ(a.local[i].crc, c.crc);
      EXPECT_EQ(a.local[i].compressed, c.compressed);
      expected_at = a.local[i].data_offset + c.compressed;
    }
    const std::size_t data_at = static_cast<std::size_t>(a.local[1].data_offset - row.start);
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), bytes.begin() + data_at));

    const std::uint64_t directory_at = expected_at;
    const std::uint64_t file_end = row.start + bytes.size();
    if (directory_at <= last_32bit) {
      EXPECT_FALSE(a.zip64.present);
      EXPECT_EQ(a.end.directory_offset, directory_at);
      EXPECT_EQ(a.end.directory_offset + std::uint64_t{a.end.directory_size} + 22, file_end);
      continue;
    }
    ASSERT_TRUE(a.zip64.present);
    EXPECT_EQ(a.end.directory_offset, marker);
    EXPECT_NE(a.end.directory_size, marker);  // small enough for its field, which keeps it
    EXPECT_EQ(a.end.records, 5);
    EXPECT_EQ(a.end.records_here, 5);
    EXPECT_EQ(a.zip64.records, 5u);
    EXPECT_EQ(a.zip64.records_here, 5u);
    EXPECT_EQ(a.zip64.directory_offset, directory_at);
    EXPECT_EQ(a.zip64.directory_size, a.end.directory_size);
    EXPECT_EQ(a.zip64.record_offset, directory_at + a.zip64.directory_size);
    EXPECT_EQ(a.zip64.record_offset + 56 + 20 + 22, file_end);
  }
}

// A hole before the archive is no entry's data: readers see none of it. The writer refuses to start anywhere
// but at the very beginning of an empty archive.
TEST_F(zip64_offset_test, StartingPointOnlyForAnEmptyArchive) {
  zip_handle_t* h = create();
  ASSERT_EQ(add_memory(h, L"a.log", bytes_of("text")), ZIP_OK);
  EXPECT_FALSE(zip::start_archive_at(h, 0x100000000ull));
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 1u);
  EXPECT_EQ(a.central[0].local_offset, 0u);
}

// The local header goes out before the data with 32-bit sizes: a disk file whose size cannot fit them (all
// ones included, which readers take as "see ZIP64") is refused before anything of it is written.
TEST_F(zip64_offset_test, DiskFileTooLargeForThe32BitSizesIsRefused) {
  zip_handle_t* h = create();
  ASSERT_EQ(add_memory(h, L"first.log", bytes_of("first")), ZIP_OK);
  const std::uint64_t before = fs::file_size(path("a.zip"));
  for (const std::uint64_t size : {marker, marker + 1 + 4096}) {
    SCOPED_TRACE(size);
    {
      std::error_code error;
      write_all(path("huge.log"), {});
      fs::resize_file(path("huge.log"), size, error);  // a hole again: nothing is written
      ASSERT_FALSE(error) << error.message();
    }
    const std::wstring huge = path("huge.log").wstring();
    EXPECT_EQ(zip_add(h, L"huge.log", huge.c_str(), 0, ZIP_SOURCE_FILE), ZIP_ERR_ARGUMENT);
    platform::file_t file = platform::open_for_read_share_all(huge);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(zip_add(h, L"huge.log", reinterpret_cast<const void*>(file.get()), 0, ZIP_SOURCE_HANDLE),
              ZIP_ERR_ARGUMENT);
    EXPECT_EQ(fs::file_size(path("a.zip")), before);
  }
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 1u);
  EXPECT_EQ(a.central[0].name, "first.log");
}

}  // namespace
}  // namespace zip_test
