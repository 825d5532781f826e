// The bytes of finished archives, read back field by field: end record, central headers, local headers and
// the extended timestamps, for memory, folder, stored and file entries. The test binary runs with TZ=UTC0, so
// local time is UTC and the expected Unix times are plain UTC seconds.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <thread>

#include "platform/testing/pipe.h"
#include "tests/zip/zip_fixture.h"
#include "zip/crc32.h"
#include "zip/format.h"

namespace zip_test {
namespace {

std::uint32_t crc_of(const bytes_t& b) {
  return zip::crc32_update(0, b.data(), static_cast<std::uint32_t>(b.size()));
}

std::uint32_t dos_of(std::time_t t) {
  const std::tm* tm = std::gmtime(&t);
  return (static_cast<std::uint32_t>(dos_date(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday)) << 16) |
         dos_time(tm->tm_hour, tm->tm_min, tm->tm_sec);
}

std::uint32_t dos_in(const central_header_t& h) {
  return (static_cast<std::uint32_t>(h.dos_date) << 16) | h.dos_time;
}

class archive_layout_test : public scratch_test {};

TEST_F(archive_layout_test, EmptyArchiveIsTheEndRecordAlone) {
  ASSERT_EQ(zip_close(create()), ZIP_OK);
  const bytes_t expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(read_all(path("a.zip")), expected);
}

TEST_F(archive_layout_test, EveryFieldOfMemoryFolderStoredAndFileEntries) {
  bytes_t log_text;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "2024-05-06 07:08:09 worker " + std::to_string(i % 7) + " finished job\n";
    log_text.insert(log_text.end(), line.begin(), line.end());
  }
  const bytes_t packed = noise(40000, 7);  // more than two staging buffers
  const bytes_t disk = noise(3000, 9);
  write_all(path("disk.bin"), disk);
  set_mtime(path("disk.bin"), unix_seconds(2020, 3, 4, 5, 6, 8));

  zip_handle_t* h = create();
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(add_memory(h, L"S\\a.log", log_text), ZIP_OK);
  ASSERT_EQ(zip_add(h, L"S", nullptr, 0, ZIP_SOURCE_FOLDER), ZIP_OK);
  ASSERT_EQ(add_memory(h, L"pack.tgz", packed), ZIP_OK);
  const std::time_t after = std::time(nullptr);
  const std::wstring disk_path = path("disk.bin").wstring();
  ASSERT_EQ(zip_add(h, L"disk.bin", disk_path.c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK);
  const archive_layout_t a = close_and_read(h);
  const bytes_t bytes = read_all(path("a.zip"));

  ASSERT_EQ(a.central.size(), 4u);
  EXPECT_EQ(a.end.disk, 0);
  EXPECT_EQ(a.end.directory_disk, 0);
  EXPECT_EQ(a.end.records_here, 4);
  EXPECT_EQ(a.end.records, 4);
  EXPECT_EQ(a.end.comment_length, 0);

  struct expected_t {
    const char* name;
    std::uint16_t method, flags;
    std::uint32_t crc, uncompressed, external;
  };
  const expected_t expected[] = {
      {"S/a.log", 8, 0x0002, crc_of(log_text), static_cast<std::uint32_t>(log_text.size()), 0x80000000u},
      {"S/", 0, 0x0000, 0, 0, 0x41C00010u},
      {"pack.tgz", 0, 0x0000, crc_of(packed), 40000, 0x80000000u},
      {"disk.bin", 8, 0x0002, crc_of(disk), 3000, 0x81800020u},
  };
  std::uint32_t next_local = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    const central_header_t& c = a.central[i];
    const local_header_t& l = a.local[i];
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.made_by, 0x0B17);
    EXPECT_EQ(c.version_needed, 20);
    EXPECT_EQ(c.flags, expected[i].flags);
    EXPECT_EQ(c.method, expected[i].method);
    EXPECT_EQ(c.crc, expected[i].crc);
    EXPECT_EQ(c.uncompressed, expected[i].uncompressed);
    if (c.method == 0) {
      EXPECT_EQ(c.compressed, c.uncompressed);
    }
    EXPECT_EQ(c.name_length, c.name.size());
    EXPECT_EQ(c.extra_length, 9);
    EXPECT_EQ(c.comment_length, 0);
    EXPECT_EQ(c.disk, 0);
    EXPECT_EQ(c.internal, 0);
    EXPECT_EQ(c.external, expected[i].external);
    EXPECT_EQ(c.local_offset, next_local);

    // The final local header repeats the central values; bit 3 is gone from both.
    EXPECT_EQ(l.version_needed, 20);
    EXPECT_EQ(l.flags, c.flags);
    EXPECT_EQ(l.method, c.method);
    EXPECT_EQ(l.dos_time, c.dos_time);
    EXPECT_EQ(l.dos_date, c.dos_date);
    EXPECT_EQ(l.crc, c.crc);
    EXPECT_EQ(l.compressed, c.compressed);
    EXPECT_EQ(l.uncompressed, c.uncompressed);
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(l.extra_length, 17);
    next_local = l.data_offset + c.compressed;

    const timestamp_t lt = read_timestamp(l.extra);
    const timestamp_t ct = read_timestamp(c.extra);
    EXPECT_EQ(lt.tag, 0x5455);
    EXPECT_EQ(lt.size, 13);
    EXPECT_EQ(lt.flags, 0x07);
    EXPECT_EQ(ct.tag, 0x5455);
    EXPECT_EQ(ct.size, 5);
    EXPECT_EQ(ct.flags, 0x07);
    EXPECT_EQ(ct.modification, lt.modification);
    if (i < 3) {
      // Added from memory or as a folder: the time of the add, once as DOS time and three times as Unix time.
      EXPECT_GE(lt.modification, static_cast<std::uint32_t>(before));
      EXPECT_LE(lt.modification, static_cast<std::uint32_t>(after));
      EXPECT_EQ(lt.access, lt.modification);
      EXPECT_EQ(lt.creation, lt.modification);
      EXPECT_GE(dos_in(c), dos_of(before));
      EXPECT_LE(dos_in(c), dos_of(after));
    } else {
      EXPECT_EQ(lt.modification, unix_seconds(2020, 3, 4, 5, 6, 8));
      EXPECT_EQ(c.dos_date, dos_date(2020, 3, 4));
      EXPECT_EQ(c.dos_time, dos_time(5, 6, 8));
    }
  }
  // Stored data sits unchanged behind its header.
  const local_header_t& stored = a.local[2];
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), bytes.begin() + stored.data_offset));
  EXPECT_EQ(a.end.directory_offset, next_local);
}

// What the first write of a local header says before the data is known, for an entry that is not gathered
// into one write: larger than the staging buffer, or of unknown size. A failed rewrite leaves it in the file,
// where it can be read.
TEST_F(archive_layout_test, ProvisionalHeaderCarriesWhatIsKnownBeforeTheData) {
  platform::file_t pipe_read, pipe_write;
  const bytes_t big = noise(40000, 5);
  struct row_t {
    const wchar_t* name;
    zip_source_t kind;
    std::uint32_t length;  // for a pipe: the expected length
    std::uint16_t method;
    std::uint32_t compressed, uncompressed;
  };
  const row_t rows[] = {
      {L"m.log", ZIP_SOURCE_MEMORY, 40000, 8, 0, 40000},
      {L"m.gz", ZIP_SOURCE_MEMORY, 40000, 0, 40000, 40000},
      {L"p.gz", ZIP_SOURCE_HANDLE, 20000, 0, 20000, 20000},  // expects more than the 7 bytes it gets
      {L"p.log", ZIP_SOURCE_HANDLE, 0, 8, 0, 0xFFFFFFFFu},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
    zip_handle_t* h = create();
    ASSERT_EQ(add_memory(h, L"first.txt", bytes_of("first")), ZIP_OK);
    const std::uint32_t offset = static_cast<std::uint32_t>(fs::file_size(path("a.zip")));
    const void* source = big.data();
    if (row.kind == ZIP_SOURCE_HANDLE) {
      ASSERT_TRUE(platform::create_pipe(&pipe_read, &pipe_write));
      ASSERT_EQ(platform::write_file(pipe_write.get(), "seven!!", 7), 7u);
      pipe_write.close();
      source = reinterpret_cast<const void*>(pipe_read.get());
    }
    // The second write of the header's size (fixed fields, name, extra field) is the rewrite.
    const std::size_t name_bytes = std::wcslen(row.name);
    write_fault_t::arm(2, 0, static_cast<std::uint32_t>(30 + name_bytes + 17));
    EXPECT_EQ(zip_add(h, row.name, source, row.length, row.kind), ZIP_ERR_WRITE);
    write_fault_t::disarm();
    ASSERT_EQ(zip_close(h), ZIP_OK);
    pipe_read.close();

    const local_header_t l = read_local_header(read_all(path("a.zip")), offset);
    EXPECT_EQ(l.signature, 0x04034B50u);
    EXPECT_EQ(l.flags, 0x0008);
    EXPECT_EQ(l.method, row.method);
    EXPECT_EQ(l.crc, 0u);
    EXPECT_EQ(l.compressed, row.compressed);
    EXPECT_EQ(l.uncompressed, row.uncompressed);
    EXPECT_EQ(l.extra_length, 17);
  }
}

// An entry whose size is known and fits the staging buffer goes out in one write, its header already final;
// one whose data outgrows the size it declared is written as a larger entry is, provisional header first,
// and ends with the same bytes as the entry of that data would. Writes are counted by the write hook.
TEST_F(archive_layout_test, SmallEntryGoesOutInOneWrite) {
  const bytes_t text = bytes_of(std::string(3000, 'w'));
  const bytes_t limit = noise(16384, 8);  // stored: exactly the staging buffer
  const bytes_t past = noise(16385, 8);   // stored: one byte more
  bytes_t noise_16k(16384);
  std::uint32_t state = 1;
  for (auto& b : noise_16k) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  platform::file_t pipe_read, pipe_write;
  struct row_t {
    const char* what;
    const wchar_t* name;
    zip_source_t kind;
    const bytes_t* data;
    std::uint32_t length;  // for a pipe: the expected length
    int writes;            // 0: more than one, as many as the compressor's output takes
  };
  const row_t rows[] = {
      {"deflated memory entry", L"t.log", ZIP_SOURCE_MEMORY, &text, 3000, 1},
      {"stored memory entry of the buffer's size", L"t.gz", ZIP_SOURCE_MEMORY, &limit, 16384, 1},
      {"stored memory entry past the buffer's size", L"t.gz", ZIP_SOURCE_MEMORY, &past, 16385, 3 + 1},
      // Gathered, but deflating 16384 bytes of noise gives more than 16384 bytes: the rest goes out as for a
      // larger entry.
      {"deflated entry outgrowing the buffer", L"n.log", ZIP_SOURCE_MEMORY, &noise_16k, 16384, 0},
      {"folder", L"dir", ZIP_SOURCE_FOLDER, nullptr, 0, 1},
      {"pipe of the length it declared", L"p.log", ZIP_SOURCE_HANDLE, &text, 3000, 1},
      // Gathered until the buffer overflows: header and buffer in one write, the rest, the rewrite.
      {"pipe of more than it declared", L"p.gz", ZIP_SOURCE_HANDLE, &past, 100, 2 + 1},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    zip_handle_t* h = create();
    const void* source = row.data != nullptr ? row.data->data() : nullptr;
    std::thread feeder;
    write_fault_t::arm(1000, 0);  // counts every write, fails none
    if (row.kind == ZIP_SOURCE_HANDLE) {
      ASSERT_TRUE(platform::create_pipe(&pipe_read, &pipe_write));
      source = reinterpret_cast<const void*>(pipe_read.get());
      write_fault_t::ignore(pipe_write.get());
      // A pipe holds less than the data on some systems: a thread feeds it while the add reads.
      feeder = std::thread([&] {
        const bytes_t& data = *row.data;
        std::size_t done = 0;
        while (done < data.size()) {
          const std::uint32_t n = platform::write_file(pipe_write.get(), data.data() + done,
                                                       static_cast<std::uint32_t>(data.size() - done));
          if (n == 0) break;
          done += n;
        }
        pipe_write.close();
      });
    }
    EXPECT_EQ(zip_add(h, row.name, source, row.length, row.kind), ZIP_OK);
    if (feeder.joinable()) feeder.join();
    if (row.writes == 0) {
      EXPECT_GT(write_fault_t::calls(), 1);
    } else {
      EXPECT_EQ(write_fault_t::calls(), row.writes);
    }
    write_fault_t::disarm();
    pipe_read.close();
    const archive_layout_t a = close_and_read(h);
    ASSERT_EQ(a.central.size(), 1u);
    const central_header_t& c = a.central[0];
    const local_header_t& l = a.local[0];
    EXPECT_EQ(l.flags, c.flags);
    EXPECT_EQ(l.crc, c.crc);
    EXPECT_EQ(l.compressed, c.compressed);
    EXPECT_EQ(l.uncompressed, c.uncompressed);
    const std::uint32_t expected_size =
        row.data != nullptr ? static_cast<std::uint32_t>(row.data->size()) : 0;
    EXPECT_EQ(c.uncompressed, expected_size);
    if (row.data != nullptr) {
      EXPECT_EQ(c.crc, zip::crc32_update(0, row.data->data(), expected_size));
    }
  }
}

TEST_F(archive_layout_test, NamesAreStoredWithSlashesAndRefusedPastTheirLimitOrWithAParent) {
  const bytes_t data = bytes_of("x");
  struct row_t {
    std::wstring name;
    zip_source_t kind;
    zip_result_t result;
    std::string stored;
  };
  const row_t rows[] = {
      {L"S\\a.log", ZIP_SOURCE_MEMORY, ZIP_OK, "S/a.log"},
      {L"a\\b/c.txt", ZIP_SOURCE_MEMORY, ZIP_OK, "a/b/c.txt"},
      {L"dir", ZIP_SOURCE_FOLDER, ZIP_OK, "dir/"},
      {L"dir/", ZIP_SOURCE_FOLDER, ZIP_OK, "dir/"},
      {L"a\\b\\", ZIP_SOURCE_FOLDER, ZIP_OK, "a/b/"},
      {std::wstring(259, L'n'), ZIP_SOURCE_MEMORY, ZIP_OK, std::string(259, 'n')},
      {std::wstring(260, L'n'), ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {std::wstring(258, L'f'), ZIP_SOURCE_FOLDER, ZIP_OK, std::string(258, 'f') + "/"},
      {std::wstring(259, L'f'), ZIP_SOURCE_FOLDER, ZIP_ERR_ARGUMENT, ""},
      {std::wstring(258, L'g') + L"/", ZIP_SOURCE_FOLDER, ZIP_OK, std::string(258, 'g') + "/"},
      {L"", ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {L"", ZIP_SOURCE_FOLDER, ZIP_ERR_ARGUMENT, ""},
      // No name may lead an extractor out of its folder: a ".." component, with either separator, is refused.
      {L"../up.log", ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {L"..\\up.log", ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {L"a/../b.log", ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {L"a\\..", ZIP_SOURCE_MEMORY, ZIP_ERR_ARGUMENT, ""},
      {L"..", ZIP_SOURCE_FOLDER, ZIP_ERR_ARGUMENT, ""},
      {L"..\\up", ZIP_SOURCE_FOLDER, ZIP_ERR_ARGUMENT, ""},
      // Dots that are not a whole ".." component stay.
      {L"...", ZIP_SOURCE_FOLDER, ZIP_OK, ".../"},
      {L"..log", ZIP_SOURCE_MEMORY, ZIP_OK, "..log"},
      {L"a../..b.log", ZIP_SOURCE_MEMORY, ZIP_OK, "a../..b.log"},
      {L"./a.log", ZIP_SOURCE_MEMORY, ZIP_OK, "./a.log"},
      {L".._up\\inner.log", ZIP_SOURCE_MEMORY, ZIP_OK, ".._up/inner.log"},
  };
  zip_handle_t* h = create();
  std::vector<std::string> listed;
  for (const row_t& row : rows) {
    const void* source = row.kind == ZIP_SOURCE_MEMORY ? data.data() : nullptr;
    const std::uint32_t length = row.kind == ZIP_SOURCE_MEMORY ? 1 : 0;
    EXPECT_EQ(zip_add(h, row.name, source, length, row.kind), row.result)
        << row.name.size() << " "
        << std::string(row.name.begin(), row.name.begin() + std::min<std::size_t>(row.name.size(), 20));
    if (row.result == ZIP_OK) listed.push_back(row.stored);
  }
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(a.central[i].name, listed[i]);
}

TEST_F(archive_layout_test, SameNameTwiceGivesTwoEqualEntries) {
  const bytes_t data = noise(5000, 3);
  zip_handle_t* h = create();
  ASSERT_EQ(add_memory(h, L"twice.log", data), ZIP_OK);
  ASSERT_EQ(add_memory(h, L"twice.log", data), ZIP_OK);
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[0].name, a.central[1].name);
  EXPECT_EQ(a.central[0].crc, crc_of(data));
  EXPECT_EQ(a.central[1].crc, a.central[0].crc);
  EXPECT_EQ(a.central[1].compressed, a.central[0].compressed);
  EXPECT_EQ(a.central[1].uncompressed, 5000u);
  EXPECT_EQ(a.central[1].local_offset, a.local[0].data_offset + a.central[0].compressed);
}

TEST_F(archive_layout_test, RefusedCallsWriteNothing) {
  const bytes_t data = bytes_of("data");
  zip_handle_t* h = create();
  EXPECT_EQ(zip_add(nullptr, L"a", data.data(), 4, ZIP_SOURCE_MEMORY), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_close(nullptr), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", data.data(), 0, ZIP_SOURCE_MEMORY), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", nullptr, 4, ZIP_SOURCE_MEMORY), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", nullptr, 0, ZIP_SOURCE_FILE), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", nullptr, 0, ZIP_SOURCE_HANDLE), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", reinterpret_cast<const void*>(platform::invalid_handle), 0, ZIP_SOURCE_HANDLE),
            ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", data.data(), 4, static_cast<zip_source_t>(0)), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add(h, L"a", data.data(), 4, static_cast<zip_source_t>(5)), ZIP_ERR_ARGUMENT);
  const std::wstring missing = path("missing.log").wstring();
  EXPECT_EQ(zip_add(h, L"a", missing.c_str(), 0, ZIP_SOURCE_FILE), ZIP_ERR_OPEN);
  const std::wstring folder = folder_.wstring();
  EXPECT_EQ(zip_add(h, L"a", folder.c_str(), 0, ZIP_SOURCE_FILE), ZIP_ERR_OPEN);
  // Another mode tag is refused by both calls, and the handle stays the caller's.
  h->mode = 1;
  EXPECT_EQ(zip_add(h, L"a", data.data(), 4, ZIP_SOURCE_MEMORY), ZIP_ERR_NOT_WRITER);
  EXPECT_EQ(zip_close(h), ZIP_ERR_NOT_WRITER);
  h->mode = ZIP_MODE_WRITER;
  EXPECT_EQ(fs::file_size(path("a.zip")), 0u);
  ASSERT_EQ(zip_close(h), ZIP_OK);
  EXPECT_EQ(fs::file_size(path("a.zip")), 22u);
}

TEST_F(archive_layout_test, CreateFailsWhereNoFileCanBe) {
  EXPECT_EQ(zip_create(path("no_such_folder/a.zip").wstring()), nullptr);
  EXPECT_EQ(zip_create(folder_.wstring()), nullptr);
}

// The deflate option bits the writer sets for a compressor level: fast for 1 and 2, maximum for 8.
TEST(DeflateOptionFlags, ByLevel) {
  const std::uint16_t expected[] = {0x0004, 0x0004, 0, 0, 0, 0, 0, 0x0002};
  for (int level = 1; level <= 8; ++level) {
    EXPECT_EQ(zip::format::deflate_option_flags(level), expected[level - 1]) << "level " << level;
  }
}

}  // namespace
}  // namespace zip_test

namespace zip_test {
namespace {

// The end record counts entries in 16 bits. Up to 65535 entries the archive keeps the classic layout; past
// that the ZIP64 end record and locator go before the end record, which then says 0xFFFF.
TEST_F(archive_layout_test, EntryCountsPastTheEndRecordGoToZip64Records) {
  for (const std::uint32_t count : {65534u, 65535u}) {
    SCOPED_TRACE(count);
    zip_handle_t* h = create();
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(zip_add(h, L"f" + std::to_wstring(i), nullptr, 0, ZIP_SOURCE_FOLDER), ZIP_OK);
    }
    ASSERT_EQ(add_memory(h, L"last.log", bytes_of("the last entry")), ZIP_OK);
    const std::uint64_t entries = count + 1;
    const archive_layout_t a = close_and_read(h);
    ASSERT_EQ(a.central.size(), entries);
    EXPECT_EQ(a.central.back().name, "last.log");
    EXPECT_EQ(a.central[count - 1].name, "f" + std::to_string(count - 1) + "/");
    const std::uint64_t size = fs::file_size(path("a.zip"));
    const std::uint32_t directory_end = a.end.directory_offset + a.end.directory_size;
    if (entries <= 0xFFFF) {
      EXPECT_FALSE(a.zip64.present);
      EXPECT_EQ(a.end.records, entries);
      EXPECT_EQ(directory_end, size - 22);  // the end record follows the directory directly
      continue;
    }
    ASSERT_TRUE(a.zip64.present);
    EXPECT_EQ(a.end.records_here, 0xFFFF);
    EXPECT_EQ(a.end.records, 0xFFFF);
    EXPECT_EQ(a.zip64.record_size, 44u);
    EXPECT_EQ(a.zip64.made_by, 0x0B2D);
    EXPECT_EQ(a.zip64.version_needed, 45);
    EXPECT_EQ(a.zip64.disk, 0u);
    EXPECT_EQ(a.zip64.directory_disk, 0u);
    EXPECT_EQ(a.zip64.records_here, entries);
    EXPECT_EQ(a.zip64.records, entries);
    EXPECT_EQ(a.zip64.directory_offset, a.end.directory_offset);
    EXPECT_EQ(a.zip64.directory_size, a.end.directory_size);
    EXPECT_EQ(a.zip64.record_offset, directory_end);
    EXPECT_EQ(a.zip64.locator_disk, 0u);
    EXPECT_EQ(a.zip64.disks, 1u);
    EXPECT_EQ(directory_end + 56u + 20u + 22u, size);
  }
}

}  // namespace
}  // namespace zip_test
