// Writes that the system takes only in part, at each place an add or a close can meet one. After every
// failure the offset the writer keeps must still be the file's length: the next entry starts right behind
// the failed bytes, the archive stays usable and lists only the entries whose add succeeded.
#include "platform/testing/read_hook.h"
#include "tests/zip/zip_fixture.h"

namespace zip_test {
namespace {

class write_failure_test : public scratch_test {};

TEST_F(write_failure_test, FailedAddLeavesItsBytesAndTheArchiveUsable) {
  const bytes_t first = bytes_of("first entry");
  const bytes_t big = noise(40000, 11);           // stored: copied as 16384 + 16384 + 7232
  const std::wstring name = L"failing_entry.gz";  // 16 bytes
  const std::uint32_t header = 30 + 16 + 17;
  struct row_t {
    const char* what;
    int fail_call;
    std::uint32_t allow, only_count;
    const wchar_t* entry_name;
    std::int64_t bytes_left;  // bytes the failed add leaves in the file; -1: not known in advance
    std::size_t size = 40000;
  };
  const row_t rows[] = {
      {"provisional header cut in its fixed fields", 1, 10, header, name.c_str(), 10},
      {"provisional header cut before its name", 1, 30, header, name.c_str(), 30},
      {"provisional header cut in its extra field", 1, 30 + 16 + 5, header, name.c_str(), 30 + 16 + 5},
      {"stored data cut in its second piece", 2, 100, 16384, name.c_str(), header + 16384 + 100},
      {"stored data refused at once", 1, 0, 16384, name.c_str(), header},
      {"rewrite refused: the provisional entry stays whole", 2, 0, header, name.c_str(), header + 40000},
      {"rewrite cut in its name", 2, 33, header, name.c_str(), header + 40000},
      {"deflated data cut in its first write", 2, 1, 0, L"failing_entry.log", -1},
      {"deflated data refused at its first write", 2, 0, 0, L"failing_entry.log", -1},
      // A small entry goes out in one write, header and data together.
      {"small entry's one write cut in its header", 1, 20, 0, name.c_str(), 20, 100},
      {"small entry's one write cut in its data", 1, header + 50, 0, name.c_str(), header + 50, 100},
      {"small entry's one write refused", 1, 0, 0, name.c_str(), 0, 100},
      {"small deflated entry's one write cut", 1, header + 3, 0, L"failing_entry.log", header + 3, 5000},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    zip_handle_t* h = create();
    ASSERT_EQ(add_memory(h, L"first.txt", first), ZIP_OK);
    const std::uint64_t before = fs::file_size(path("a.zip"));
    write_fault_t::arm(row.fail_call, row.allow, row.only_count);
    const bytes_t data(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(row.size));
    EXPECT_EQ(add_memory(h, row.entry_name, data), ZIP_ERR_WRITE);
    EXPECT_GE(write_fault_t::calls(), row.fail_call);
    write_fault_t::disarm();
    const std::uint64_t after = fs::file_size(path("a.zip"));
    if (row.bytes_left >= 0) {
      EXPECT_EQ(after - before, static_cast<std::uint64_t>(row.bytes_left));
    }

    ASSERT_EQ(add_memory(h, L"next.txt", first), ZIP_OK);
    const archive_layout_t a = close_and_read(h);
    ASSERT_EQ(a.central.size(), 2u);
    EXPECT_EQ(a.central[0].name, "first.txt");
    EXPECT_EQ(a.central[1].name, "next.txt");
    EXPECT_EQ(a.central[1].local_offset, after);
    EXPECT_EQ(a.local[1].crc, a.central[1].crc);
  }
}

TEST_F(write_failure_test, CentralDirectoryFailureWritesNoEndRecord) {
  const bytes_t data = bytes_of("some data");
  struct row_t {
    const char* what;
    int fail_call;
    std::uint32_t allow, only_count;
    std::uint32_t directory_bytes_left;  // central directory bytes in the file after the failed close
  };
  // Entries "one.txt" (7) and "second.txt" (10); central headers of 46 + 7 + 9 and 46 + 10 + 9 bytes, which
  // go out together in one write of 127 bytes.
  const row_t rows[] = {
      {"second central header cut before its name", 1, 62 + 46, 127, 62 + 46},
      {"first central header cut in its extra field", 1, 46 + 7 + 4, 127, 46 + 7 + 4},
      {"first central header cut in its fixed fields", 1, 20, 127, 20},
      {"central directory refused", 1, 0, 127, 0},
      {"end record refused", 1, 0, 22, 62 + 65},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    zip_handle_t* h = create();
    ASSERT_EQ(add_memory(h, L"one.txt", data), ZIP_OK);
    ASSERT_EQ(add_memory(h, L"second.txt", data), ZIP_OK);
    const std::uint64_t entries = fs::file_size(path("a.zip"));
    write_fault_t::arm(row.fail_call, row.allow, row.only_count);
    EXPECT_EQ(zip_close(h), ZIP_ERR_WRITE);
    write_fault_t::disarm();
    const bytes_t bytes = read_all(path("a.zip"));
    EXPECT_EQ(bytes.size(), entries + row.directory_bytes_left);
    const unsigned char end_signature[] = {0x50, 0x4B, 0x05, 0x06};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), end_signature, end_signature + 4), bytes.end());
    // The file was closed: it can be removed and created anew.
    ASSERT_EQ(platform::remove_path(path("a.zip").wstring()), platform::remove_result_t::removed);
    zip_handle_t* again = zip_create(path("a.zip").wstring());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(zip_close(again), ZIP_OK);
  }
}

// A read of a file source that fails part-way (a bad sector, a network share gone) fails the add: the front
// of the file never stands in the archive under a CRC-32 and sizes that make it look whole. Every way a file
// enters the writer, stored and deflated, small (gathered in one write) and large.
TEST_F(write_failure_test, FailedReadFailsTheAddAndLeavesTheArchiveUsable) {
  static int reads = 0;
  static int fail_read = 0;  // the read call (1-based) that fails
  struct row_t {
    const char* what;
    const wchar_t* entry_name;
    std::size_t size;
    zip_source_t kind;  // ZIP_SOURCE_FILE, ZIP_SOURCE_HANDLE, or ZIP_SOURCE_MEMORY for zip_add_file_bytes
    int fail_read;
  };
  const row_t rows[] = {
      {"path, deflated, second read", L"big.log", 100000, ZIP_SOURCE_FILE, 2},
      {"path, stored, second read", L"big.gz", 100000, ZIP_SOURCE_FILE, 2},
      {"handle, deflated, its first data read (after the look at its header)", L"big.log", 100000,
       ZIP_SOURCE_HANDLE, 2},
      {"handle, small and gathered, its data read", L"small.log", 3000, ZIP_SOURCE_HANDLE, 2},
      {"bounded bytes of a handle, deflated, third read", L"big.log", 200000, ZIP_SOURCE_MEMORY, 3},
      {"bounded bytes of a handle, stored, second read", L"big.gz", 200000, ZIP_SOURCE_MEMORY, 2},
  };
  const bytes_t first = bytes_of("first entry");
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    write_all(path("source.bin"), noise(row.size, 5));
    zip_handle_t* h = create();
    ASSERT_EQ(add_memory(h, L"first.txt", first), ZIP_OK);
    platform::file_t source = platform::open_for_read_share_read(path("source.bin").wstring());
    ASSERT_TRUE(source.valid());
    reads = 0;
    fail_read = row.fail_read;
    platform::set_read_hook([](platform::native_handle_t) { return ++reads == fail_read; });
    zip_result_t added = ZIP_OK;
    const std::wstring file_name = path("source.bin").wstring();
    if (row.kind == ZIP_SOURCE_FILE) {
      added = zip_add(h, row.entry_name, file_name.c_str(), 0, ZIP_SOURCE_FILE);
    } else if (row.kind == ZIP_SOURCE_HANDLE) {
      added = zip_add(h, row.entry_name, reinterpret_cast<const void*>(source.get()), 0, ZIP_SOURCE_HANDLE);
    } else {
      added = zip_add_file_bytes(h, row.entry_name, source.get(), static_cast<std::uint32_t>(row.size));
    }
    platform::set_read_hook(nullptr);
    EXPECT_EQ(added, ZIP_ERR_READ);
    EXPECT_GE(reads, row.fail_read);
    const std::uint64_t after = fs::file_size(path("a.zip"));

    ASSERT_EQ(add_memory(h, L"next.txt", first), ZIP_OK);
    const archive_layout_t a = close_and_read(h);
    ASSERT_EQ(a.central.size(), 2u);
    EXPECT_EQ(a.central[0].name, "first.txt");
    EXPECT_EQ(a.central[1].name, "next.txt");
    EXPECT_EQ(a.central[1].local_offset, after);
  }
}

}  // namespace
}  // namespace zip_test
