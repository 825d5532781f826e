// Entries read from disk files (by path and by handle) and from pipes: what is archived, the attributes and
// times taken from the file, the clamps of the Unix times, and the share modes. TZ=UTC0 as in the layout
// test.
#include <algorithm>
#include <chrono>
#include <tuple>

#include "platform/testing/pipe.h"
#include "tests/zip/zip_fixture.h"
#include "zip/crc32.h"

namespace zip_test {
namespace {

// Reference CRC of a whole buffer, started from 0; the tests compare the CRC in each central
// header against it.
std::uint32_t crc_of(const bytes_t& b) {
  return zip::crc32_update(0, b.data(), static_cast<std::uint32_t>(b.size()));
}

// For ZIP_SOURCE_HANDLE, zip_add receives the open file's raw handle through its const void*
// source argument instead of a path string.
const void* as_source(const platform::file_t& f) {
  return reinterpret_cast<const void*>(f.get());
}

// A file laid out like an executable image: "MZ", the new header's offset at 0x3C, a signature there.
bytes_t image(std::uint32_t header_offset, const char* signature, std::size_t size) {
  // The buffer must be at least 0x40 bytes, since the offset is always written at 0x3C.
  bytes_t b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Stores header_offset little-endian, e.g. 0x80 gives the bytes 80 00 00 00 at 0x3C.
  for (int i = 0; i < 4; ++i) b[0x3C + i] = static_cast<unsigned char>(header_offset >> (8 * i));
  // The signature is copied only where it fits inside size, so an offset past the end, such as
  // 0x7FFFFFF0 below, writes nothing there instead of going out of range.
  for (int i = 0; i < 4 && header_offset + i < size; ++i)
    b[header_offset + i] = static_cast<unsigned char>(signature[i]);
  return b;
}

class entry_source_test : public scratch_test {
 protected:
  // Adds one file by path and returns its central header.
  central_header_t add_file(const std::string& file, const std::wstring& name) {
    // Each call builds its own archive, so the single entry is always central[0].
    zip_handle_t* h = create();
    const std::wstring p = path(file).wstring();
    EXPECT_EQ(zip_add(h, name, p.c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK);
    const archive_layout_t a = close_and_read(h);
    // An empty header is returned when the add failed, so the callers' EXPECTs report the mismatch
    // instead of indexing an empty vector.
    return a.central.empty() ? central_header_t{} : a.central[0];
  }
};

TEST_F(entry_source_test, DiskFileAttributes) {
  struct row_t {
    const char* what;
    bytes_t content;
    bool read_only;
    std::uint32_t external;
  };
  // Each image row changes one detail of a layout the writer accepts. The PE rows at 0x80 + 53 and
  // 0x80 + 52 differ by a single byte, and the shorter one gets the plain file's value.
  const row_t rows[] = {
      {"plain writable file", noise(500, 1), false, 0x81800020u},
      {"read-only file", noise(500, 2), true, 0x81000021u},
      {"PE image", image(0x80, "PE\0\0", 0x80 + 53), false, 0x81C00020u},
      {"MZ-only image", image(0x40, "MZ\0\0", 0x40 + 60), false, 0x81C00020u},
      {"NE signature with linker bytes is not a 32-bit match", image(0x80, "NE\5\1", 0x200), false,
       0x81800020u},
      {"image header too close to the end", image(0x80, "PE\0\0", 0x80 + 52), false, 0x81800020u},
      {"MZ with a header offset past the end", image(0x7FFFFFF0, "PE\0\0", 0x200), false, 0x81800020u},
      {"wrong signature", image(0x80, "PX\0\0", 0x200), false, 0x81800020u},
      {"no MZ", bytes_of(std::string(200, 'M')), false, 0x81800020u},
  };
  int n = 0;
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    // A new name for each row, so the write bits removed for the read-only row never block writing
    // a later row's file.
    const std::string file = "f" + std::to_string(n++) + ".bin";
    write_all(path(file), row.content);
    if (row.read_only)
      fs::permissions(path(file), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    // The CRC and size checks show the whole content was archived, whatever external value the
    // file gets.
    const central_header_t c = add_file(file, L"e.bin");
    EXPECT_EQ(c.external, row.external);
    EXPECT_EQ(c.crc, crc_of(row.content));
    EXPECT_EQ(c.uncompressed, row.content.size());
  }
}

TEST_F(entry_source_test, FileTimesAndTheirClamps) {
  struct row_t {
    const char* what;
    std::int64_t mtime;
    std::uint32_t unix_mtime;
    std::uint16_t date, time;
  };
  const row_t rows[] = {
      {"inside both ranges", unix_seconds(2020, 3, 4, 5, 6, 8), 1583298368u, dos_date(2020, 3, 4),
       dos_time(5, 6, 8)},
      // Before 1970 the Unix time keeps the time of day on 1 January 1970; DOS dates start in 1980.
      {"before 1970", unix_seconds(1965, 6, 15, 13, 45, 30), 13 * 3600 + 45 * 60 + 30, dos_date(1980, 1, 1),
       0},
      {"between 1970 and 1980", unix_seconds(1975, 1, 2, 3, 4, 6), 157863846u, dos_date(1980, 1, 1), 0},
      // From 2038 on, 31 December 2037 at the same time of day; the DOS date still holds the real one.
      {"after 2037", unix_seconds(2040, 7, 1, 12, 0, 0),
       static_cast<std::uint32_t>(unix_seconds(2037, 12, 31, 12, 0, 0)), dos_date(2040, 7, 1),
       dos_time(12, 0, 0)},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row rewrites the file first and sets its mtime afterwards, since writing the file would
    // otherwise change the time under test.
    write_all(path("t.log"), bytes_of("timed"));
    set_mtime(path("t.log"), row.mtime);
    const central_header_t c = add_file("t.log", L"t.log");
    EXPECT_EQ(read_timestamp(c.extra).modification, row.unix_mtime);
    EXPECT_EQ(c.dos_date, row.date);
    EXPECT_EQ(c.dos_time, row.time);
  }
}

// The handle stands at 30000 when it is added, yet the entry holds all 50000 bytes, so a disk file
// passed by handle is read from its start, and the 123 passed with it does not limit the entry.
TEST_F(entry_source_test, HandleInTheMiddleOfADiskFileGivesTheWholeFile) {
  const bytes_t content = noise(50000, 4);
  write_all(path("mid.log"), content);
  platform::file_t file = platform::open_for_read_share_read(path("mid.log").wstring());
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(platform::seek_from_start(file.get(), 30000));
  zip_handle_t* h = create();
  ASSERT_EQ(zip_add(h, L"mid.log", as_source(file), 123, ZIP_SOURCE_HANDLE), ZIP_OK);
  // The caller's handle is still open.
  ASSERT_TRUE(platform::seek_from_start(file.get(), 0));
  unsigned char first = 0;
  std::uint32_t got = 0;
  // Seeking back and reading one byte works, which shows zip_add left the handle open.
  EXPECT_TRUE(platform::read_file(file.get(), &first, 1, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(first, content[0]);
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 1u);
  EXPECT_EQ(a.central[0].uncompressed, 50000u);
  EXPECT_EQ(a.central[0].crc, crc_of(content));
  // This is the value a plain writable file gets by path in DiskFileAttributes.
  EXPECT_EQ(a.central[0].external, 0x81800020u);
}

// zip_add_file_bytes takes a bounded run of an open file's bytes and records it exactly as zip_add records
// a memory block of the same bytes; each row adds both to one archive and compares the two entries.
TEST_F(entry_source_test, FileBytesAreRecordedLikeTheMemoryBlockOfTheBytesRead) {
  struct row_t {
    const char* what;
    std::size_t size, position;
    std::uint32_t length;
    const wchar_t* suffix;
  };
  // The expected bytes run from position to min(size, position + length). For example, 5000 bytes
  // read from 1000 with length 2000 gives bytes 1000 to 2999, and 5000 from 0 with length 9000
  // gives all 5000.
  const row_t rows[] = {
      {"whole file over several staging blocks", 100000, 0, 100000, L".log"},
      {"the bound stops the read", 100000, 0, 40000, L".log"},
      {"the file ends before the bound", 5000, 0, 9000, L".log"},
      {"read from where the handle stands", 5000, 1000, 2000, L".log"},
      {"stored by its suffix", 70000, 0, 70000, L".gz"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    const bytes_t content = noise(row.size, 5);
    write_all(path("f.bin"), content);
    platform::file_t file = platform::open_for_read_share_all(path("f.bin").wstring());
    ASSERT_TRUE(file.valid());
    // zip_add_file_bytes reads from wherever this seek leaves the handle, unlike a disk file added
    // by zip_add.
    ASSERT_TRUE(platform::seek_from_start(file.get(), static_cast<std::int64_t>(row.position)));
    const std::size_t end = std::min(row.size, row.position + row.length);
    const bytes_t expected(content.begin() + static_cast<std::ptrdiff_t>(row.position),
                           content.begin() + static_cast<std::ptrdiff_t>(end));
    zip_handle_t* h = create();
    // The memory entry goes first and carries the same suffix, so both entries get the same method
    // choice and the memory one is central[0].
    ASSERT_EQ(add_memory(h, std::wstring(L"m") + row.suffix, expected), ZIP_OK);
    ASSERT_EQ(zip_add_file_bytes(h, std::wstring(L"f") + row.suffix, file.get(), row.length), ZIP_OK);
    const archive_layout_t a = close_and_read(h);
    ASSERT_EQ(a.central.size(), 2u);
    const central_header_t& m = a.central[0];
    const central_header_t& f = a.central[1];
    EXPECT_EQ(f.crc, crc_of(expected));
    EXPECT_EQ(f.uncompressed, expected.size());
    // std::tie compares all five fields in one expectation.
    EXPECT_EQ(std::tie(f.crc, f.compressed, f.method, f.flags, f.external),
              std::tie(m.crc, m.compressed, m.method, m.flags, m.external));
    const bytes_t bytes = read_all(path("a.zip"));
    // Slices one entry's stored data from the archive, using the local header's data_offset and
    // compressed length.
    const auto data = [&](const local_header_t& l) {
      return bytes_t(bytes.begin() + l.data_offset, bytes.begin() + l.data_offset + l.compressed);
    };
    EXPECT_EQ(data(a.local[1]), data(a.local[0]));
    EXPECT_EQ(a.local[1].flags, a.local[0].flags);
  }
}

TEST_F(entry_source_test, FileBytesNeedAnOpenFileAndALength) {
  write_all(path("f.bin"), noise(100, 6));
  platform::file_t file = platform::open_for_read_share_all(path("f.bin").wstring());
  ASSERT_TRUE(file.valid());
  zip_handle_t* h = create();
  // Each call is refused in turn: a zero length, an invalid handle, a name that climbs with "../",
  // and no archive handle. None of them adds an entry, so the archive closes empty.
  EXPECT_EQ(zip_add_file_bytes(h, L"f.log", file.get(), 0), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add_file_bytes(h, L"f.log", platform::invalid_handle, 100), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add_file_bytes(h, L"../f.log", file.get(), 100), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(zip_add_file_bytes(nullptr, L"f.log", file.get(), 100), ZIP_ERR_ARGUMENT);
  EXPECT_EQ(close_and_read(h).central.size(), 0u);
  // The file stays the caller's.
  std::uint32_t got = 0;
  unsigned char byte = 0;
  // Reading after close still works, so no refused call closed the caller's file.
  EXPECT_TRUE(platform::read_file(file.get(), &byte, 1, &got));
  EXPECT_EQ(got, 1u);
}

TEST_F(entry_source_test, PipeIsReadFromWhereItStands) {
  platform::file_t read_end, write_end;
  ASSERT_TRUE(platform::create_pipe(&read_end, &write_end));
  const std::string sent =
      "skip"
      "the rest arrives in the archive";
  ASSERT_EQ(platform::write_file(write_end.get(), sent.data(), static_cast<std::uint32_t>(sent.size())),
            sent.size());
  // Closing the write end lets the archive's read of the pipe stop after the buffered bytes
  // instead of waiting for more.
  write_end.close();
  char skipped[4];
  std::uint32_t got = 0;
  // Consumes "skip", so the pipe stands four bytes in when it is added.
  ASSERT_TRUE(platform::read_file(read_end.get(), skipped, 4, &got));
  ASSERT_EQ(got, 4u);

  zip_handle_t* h = create();
  // The .gz suffix makes the entry stored, so the remaining bytes appear unchanged at data_offset,
  // which is checked at the end of the test.
  ASSERT_EQ(zip_add(h, L"pipe.gz", as_source(read_end), 0, ZIP_SOURCE_HANDLE), ZIP_OK);
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 1u);
  const bytes_t rest = bytes_of(sent.substr(4));
  EXPECT_EQ(a.central[0].uncompressed, rest.size());
  EXPECT_EQ(a.central[0].crc, crc_of(rest));
  // A pipe's external value differs from a disk file's.
  EXPECT_EQ(a.central[0].external, 0x80000000u);
  const bytes_t bytes = read_all(path("a.zip"));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + a.local[0].data_offset));
}

TEST_F(entry_source_test, EmptySources) {
  write_all(path("empty.log"), {});
  write_all(path("empty.gz"), {});
  platform::file_t read_end, write_end;
  ASSERT_TRUE(platform::create_pipe(&read_end, &write_end));
  // Closing the write end at once leaves a pipe that yields no bytes.
  write_end.close();
  zip_handle_t* h = create();
  const std::wstring log = path("empty.log").wstring();
  const std::wstring gz = path("empty.gz").wstring();
  ASSERT_EQ(zip_add(h, L"empty.log", log.c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK);
  ASSERT_EQ(zip_add(h, L"empty.gz", gz.c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK);
  ASSERT_EQ(zip_add(h, L"pipe.log", as_source(read_end), 0, ZIP_SOURCE_HANDLE), ZIP_OK);
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 3u);
  for (const central_header_t& c : a.central) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.crc, 0u);
    EXPECT_EQ(c.uncompressed, 0u);
    // An empty deflate stream is one fixed block holding only its end code: two bytes.
    EXPECT_EQ(c.compressed, c.method == 8 ? 2u : 0u);
  }
  // The .log file is deflated and the .gz file is stored, so the loop above checks both the
  // two-byte and the zero-byte case.
  EXPECT_EQ(a.central[0].method, 8);
  EXPECT_EQ(a.central[1].method, 0);
}

TEST_F(entry_source_test, FilesHeldByAWriter) {
  // The exclusive writer keeps its handle open for the whole test, so busy.log stays held while
  // the adds below run.
  platform::file_t writer = platform::create_exclusive_for_write(path("busy.log").wstring());
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(platform::write_file(writer.get(), "being written", 13), 13u);
  zip_handle_t* h = create();
  const std::wstring busy = path("busy.log").wstring();
  // Windows refuses to share a file that another handle writes; on Linux the writer's lock refuses it.
  EXPECT_EQ(zip_add(h, L"busy.log", busy.c_str(), 0, ZIP_SOURCE_FILE), ZIP_ERR_OPEN);
  // An archive path held by another writer cannot be created on either system.
  EXPECT_EQ(zip_create(busy), nullptr);
  // create() already made a.zip and holds it, so a second archive on that path is refused. A
  // handle returned anyway is closed so it does not outlive the test.
  zip_handle_t* second = zip_create(path("a.zip").wstring());
  EXPECT_EQ(second, nullptr);
  if (second != nullptr) zip_close(second);
  // The failed add and the refused create leave the first archive able to close normally.
  EXPECT_EQ(zip_close(h), ZIP_OK);
}

}  // namespace
}  // namespace zip_test
