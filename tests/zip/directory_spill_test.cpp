// The central directory through its temporary file: an archive whose headers went through it has the bytes of
// one whose headers stayed in memory, and a temporary file that cannot be made, written or read back fails
// the archive (ZIP_ERR_WRITE, no directory, no end record) instead of finishing it with entries missing.
#include <algorithm>

#include "tests/zip/zip_fixture.h"
#include "zip/zip_archive.h"

namespace zip_test {
namespace {

class directory_spill_test : public scratch_test {};

bool has(const bytes_t& bytes, std::uint32_t signature) {
  const unsigned char s[] = {
      static_cast<unsigned char>(signature), static_cast<unsigned char>(signature >> 8),
      static_cast<unsigned char>(signature >> 16), static_cast<unsigned char>(signature >> 24)};
  return std::search(bytes.begin(), bytes.end(), s, s + 4) != bytes.end();
}

// Every entry from a file with fixed times, so that two archives of the same adds are the same bytes. The
// offsets past 2000 go to ZIP64 fields, so that spilled headers carry them too; a buffer of 300 bytes spills
// every few headers, and one of 40 (smaller than any header) every header.
TEST_F(directory_spill_test, SpilledDirectoryHasTheBytesOfOneHeldInMemory) {
  const char* sources[] = {"a.log", "b.txt", "c.gz"};
  std::uint32_t seed = 1;
  for (const char* name : sources) {
    write_all(path(name), noise(seed * 700, seed));
    set_mtime(path(name), 1700000000 + seed * 1000);
    ++seed;
  }
  const auto write_archive = [&](const std::string& name, std::size_t buffer_limit) {
    zip_handle_t* h = create(name);
    ASSERT_TRUE(zip::use_zip64_past(h, 2000));
    if (buffer_limit != 0) {
      ASSERT_TRUE(zip::spill_directory_past(h, buffer_limit));
    }
    for (int i = 0; i < 1500; ++i) {
      const std::string source = sources[i % 3];
      const std::wstring entry = L"folder" + std::to_wstring(i % 17) + L"\\" + std::to_wstring(i) + L"_" +
                                 std::wstring(source.begin(), source.end());
      ASSERT_EQ(zip_add(h, entry, path(source).wstring().c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK) << i;
    }
    ASSERT_EQ(zip_close(h), ZIP_OK);
    EXPECT_FALSE(fs::exists(path(name + ".central")));
  };
  write_archive("held.zip", 0);
  const bytes_t held = read_all(path("held.zip"));
  archive_layout_t layout;
  ASSERT_EQ(read_layout(held, &layout), "");
  ASSERT_EQ(layout.central.size(), 1500u);
  EXPECT_EQ(layout.central[1499].name, "folder3/1499_c.gz");
  EXPECT_TRUE(layout.central[1499].has_zip64);
  for (const std::size_t limit : {300u, 40u}) {
    SCOPED_TRACE(limit);
    write_archive("spilled.zip", limit);
    EXPECT_TRUE(read_all(path("spilled.zip")) == held);
  }
}

// Folder entries "d0/" to "d3/": local headers of 50 bytes (one write each), central headers of 58. A buffer
// of 100 bytes holds one header: adding d1 spills d0's header, d2 spills d1's, d3 d2's, and close copies the
// spill's 174 bytes (one write) before the buffer's 58.
TEST_F(directory_spill_test, SpillFailureFailsTheArchive) {
  struct row_t {
    const char* what;
    bool plant;  // a file already has the temporary file's name
    int fail_call;
    std::uint32_t allow, only_count;
    int failing_add;  // the add that fails (0 to 3), or -1 when the failure comes at close
    std::uint64_t directory_bytes_left;
  };
  const row_t rows[] = {
      {"temporary file cannot be made", true, 0, 0, 0, 1, 0},
      {"first spill write refused", false, 1, 0, 58, 1, 0},
      {"third spill write cut", false, 3, 20, 58, 3, 0},
      {"copy of the spill cut at close", false, 1, 100, 174, -1, 100},
      {"buffer behind the copied spill refused at close", false, 1, 0, 58, -1, 174},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.plant) write_all(path("a.zip.central"), bytes_of("not ours"));
    zip_handle_t* h = create();
    ASSERT_TRUE(zip::spill_directory_past(h, 100));
    if (row.failing_add >= 0 && row.fail_call > 0)
      write_fault_t::arm(row.fail_call, row.allow, row.only_count);
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t before = fs::file_size(path("a.zip"));
      const zip_result_t r = zip_add(h, L"d" + std::to_wstring(i), nullptr, 0, ZIP_SOURCE_FOLDER);
      if (i < row.failing_add || row.failing_add < 0) {
        ASSERT_EQ(r, ZIP_OK) << i;
      } else {
        // The failing add leaves its entry's bytes, unlisted; every later one writes nothing.
        EXPECT_EQ(r, ZIP_ERR_WRITE) << i;
        EXPECT_EQ(fs::file_size(path("a.zip")) - before, i == row.failing_add ? 50u : 0u) << i;
      }
    }
    write_fault_t::disarm();
    if (row.failing_add >= 0) {
      const std::uint64_t size = fs::file_size(path("a.zip"));
      EXPECT_EQ(add_memory(h, L"late.txt", bytes_of("late")), ZIP_ERR_WRITE);
      EXPECT_EQ(fs::file_size(path("a.zip")), size);
    }
    const std::uint64_t entries = fs::file_size(path("a.zip"));
    if (row.failing_add < 0) write_fault_t::arm(row.fail_call, row.allow, row.only_count);
    EXPECT_EQ(zip_close(h), ZIP_ERR_WRITE);
    write_fault_t::disarm();
    const bytes_t bytes = read_all(path("a.zip"));
    EXPECT_EQ(bytes.size(), entries + row.directory_bytes_left);
    EXPECT_FALSE(has(bytes, 0x06054B50)) << "an end record";
    if (row.directory_bytes_left == 0) {
      EXPECT_FALSE(has(bytes, 0x02014B50)) << "a central header";
    }
    // Only the planted file has the temporary file's name after close, untouched.
    if (row.plant) {
      EXPECT_EQ(read_all(path("a.zip.central")), bytes_of("not ours"));
      fs::remove(path("a.zip.central"));
    }
    EXPECT_FALSE(fs::exists(path("a.zip.central")));
  }
}

}  // namespace
}  // namespace zip_test
