#include "upload/collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/testing/read_hook.h"
#include "platform/testing/seek_hook.h"
#include "tests/support/archive_listing.h"
#include "tests/support/files.h"
#include "tests/support/host_system.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using namespace test_support;
using zip_listing::central_header_t;

platform::ticks_since_1970_t last_write_ticks(const fs::path& path) {
  platform::path_attributes_t attributes;
  EXPECT_TRUE(platform::path_attributes(wide(path), &attributes));
  return attributes.last_write;
}

// Runs one walk of folder with suffix into a fresh archive and lists what the archive holds.
std::vector<central_header_t> walk(const fs::path& folder, const wchar_t* suffix,
                                   platform::ticks_since_1970_t now) {
  const fs::path archive = folder.parent_path() / "walk.zip";
  std::error_code ignored;
  fs::remove(archive, ignored);  // the writer makes only new files
  {
    // A throw closes the archive on its way out.
    zip::writer_t writer = zip::writer_t::create(wide(archive));
    EXPECT_TRUE(writer.valid());
    upload::collect_folder(writer, now, wide(folder), L"", suffix);
    EXPECT_EQ(writer.close(), ZIP_OK);
  }
  const zip_listing::listing_t listing = list_archive(read_file(archive));
  EXPECT_TRUE(listing.ok) << listing.error;
  return listing.entries;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t index_of(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(collect_folder, ChoosesFilesByAgeSuffixSizeAndKind) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  struct row_t {
    const char* path;  // below the log folder
    std::size_t size;
    std::chrono::seconds age;
    bool collected;
    const char* entry;  // the entry name it has, or would have had
  };
  const row_t rows[] = {
      {"a.log", 300, 1h, true, "a.log"},
      {"young.log", 10, 47h + 59min, true, "young.log"},
      {"old.log", 10, 49h, false, "old.log"},
      {"future.log", 10, -1h, true, "future.log"},
      {"SERVICE.LOG", 10, 1h, false, "SERVICE.LOG"},
      {"a.log.1", 10, 1h, false, "a.log.1"},
      {"a.b.log", 10, 1h, true, "a.b.log"},
      {".log", 10, 1h, true, ".log"},
      {"crash.dmp", 10, 1h, false, "crash.dmp"},
      {"empty.log", 0, 1h, false, "empty.log"},
      {"limit.log", 10485760, 1h, true, "limit.log"},
      {"over.log", 10485761, 1h, false, "over.log"},
      {"S/b.log", 20, 2h, true, "S/b.log"},
      {"S/T/c.log", 20, 2h, true, "T/c.log"},
      {"S/T/old.log", 20, 50h, false, "T/old.log"},
  };
  for (const row_t& row : rows) {
    write_file(log / row.path, std::string(row.size, 'q'));
    set_age(log / row.path, row.age);
  }
  fs::create_directories(log / "Empty");

  const std::vector<central_header_t> entries = walk(log, L".log", platform::system_time_ticks());
  const std::vector<std::string> names = entry_names(entries);
  for (const row_t& row : rows) EXPECT_EQ(has(names, row.entry), row.collected) << row.path;
  EXPECT_EQ(names.size(), 8u + 3u);  // eight files and the folders S, T, Empty
  for (const char* folder : {"S/", "T/", "Empty/"}) EXPECT_TRUE(has(names, folder)) << folder;
  // A folder's entry comes before what lies inside it.
  EXPECT_LT(index_of(names, "S/"), index_of(names, "S/b.log"));
  EXPECT_LT(index_of(names, "S/"), index_of(names, "T/"));
  EXPECT_LT(index_of(names, "T/"), index_of(names, "T/c.log"));
  for (const central_header_t& entry : entries) {
    if (entry.name == "limit.log") {
      EXPECT_EQ(entry.uncompressed_size, 10485760u);
    }
  }
}

// A chosen file is read through a first block of 64 KiB: one that fits is added from the block, a larger one
// from its open handle. Either way the entry holds the file's bytes; stored by their suffix, they stand in
// the archive as they are.
// Stored files (.gz) of sizes around the first block, each entry checked byte for byte in the archive; with
// every seek failing too, since a file is read once from its start and never sought back (a failed seek
// once archived only the first 64 KiB, with the CRC and sizes of those).
TEST(collect_folder, FilesOnBothSidesOfTheFirstBlockAreArchivedWhole) {
  for (const bool seeks_fail : {false, true}) {
    SCOPED_TRACE(seeks_fail ? "every seek fails" : "seeks work");
    temp_folder_t temp;
    const fs::path log = temp.path() / "log";
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t size : {1u, 65535u, 65536u, 65537u, 200000u}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      files.emplace_back("f" + std::to_string(size) + ".gz", bytes);
      write_file(log / files.back().first, bytes);
    }
    if (seeks_fail) platform::set_seek_hook([](platform::native_handle_t, std::int64_t) { return true; });
    std::vector<central_header_t> entries;
    try {
      entries = walk(log, L".gz", platform::system_time_ticks());
    } catch (...) {
      platform::set_seek_hook(nullptr);
      throw;
    }
    platform::set_seek_hook(nullptr);
    ASSERT_EQ(entries.size(), files.size());
    const std::string archive = read_file(temp.path() / "walk.zip");
    for (const auto& file : files) {
      const std::string& name = file.first;
      const std::string& bytes = file.second;
      SCOPED_TRACE(name);
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const central_header_t& e) { return e.name == name; });
      ASSERT_NE(entry, entries.end());
      EXPECT_EQ(entry->method, 0);
      EXPECT_EQ(entry->uncompressed_size, bytes.size());
      // The first place the name stands is its local header; the data follows the 17-byte extra field.
      const std::size_t header_name = archive.find(name);
      ASSERT_NE(header_name, std::string::npos);
      EXPECT_TRUE(archive.substr(header_name + name.size() + 17, bytes.size()) == bytes);
    }
  }
}

// A read that fails part-way through a chosen file leaves the file out: its front never stands in the archive
// under a CRC-32 and sizes that make it look whole. Small files are read in one block, larger ones through
// the writer in pieces; the walk goes on either way.
TEST(collect_folder, AFileWhoseReadFailsIsLeftOutNeverCutShort) {
  static int reads = 0;
  static int fail_read = 0;  // the read call (1-based) that fails; 0: none
  struct row_t {
    const char* what;
    std::size_t size;
    int fail_read;
  };
  const row_t rows[] = {
      {"nothing fails", 200000, 0},
      {"small file, its one read", 30000, 1},
      {"large file, its third read", 200000, 3},
      {"large file, its second and last read", 70000, 2},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    temp_folder_t temp;
    const fs::path log = temp.path() / "log";
    std::mt19937 random(11);
    std::string bytes(row.size, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + random() % 4);
    write_file(log / "a.log", bytes);
    reads = 0;
    fail_read = row.fail_read;
    platform::set_read_hook([](platform::native_handle_t) { return ++reads == fail_read; });
    std::vector<central_header_t> entries;
    try {
      entries = walk(log, L".log", platform::system_time_ticks());
    } catch (...) {
      platform::set_read_hook(nullptr);
      throw;
    }
    platform::set_read_hook(nullptr);
    if (row.fail_read == 0) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].uncompressed_size, row.size);
    } else {
      EXPECT_GE(reads, row.fail_read);
      EXPECT_TRUE(entries.empty()) << entries.size() << " entries, the first " << entries[0].name << " of "
                                   << entries[0].uncompressed_size << " bytes";
    }
  }
}

TEST(collect_folder, TheAgeLimitIsExclusive) {
  temp_folder_t temp;
  const fs::path dump = temp.path() / "dump";
  write_file(dump / "edge.dmp", "dump");
  const platform::ticks_since_1970_t written = last_write_ticks(dump / "edge.dmp");
  // now is exactly 48 hours after the file was written: the file is out; one tick less and it is in.
  EXPECT_TRUE(walk(dump, L".dmp", written + upload::age_limit).empty());
  EXPECT_EQ(walk(dump, L".dmp", written + upload::age_limit - 1).size(), 1u);
}

TEST(collect_folder, MissingFoldersAndFoldersThatAreFilesAreEmpty) {
  temp_folder_t temp;
  write_file(temp.path() / "file.log", "x");
  EXPECT_TRUE(walk(temp.path() / "nowhere", L".log", platform::system_time_ticks()).empty());
  EXPECT_TRUE(walk(temp.path() / "file.log", L".log", platform::system_time_ticks()).empty());
}

TEST(collect_folder, TwoFilesOfOneNameInDifferentFoldersShareTheirEntryName) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  write_file(log / "S/T/a.log", "one");
  write_file(log / "U/T/a.log", "two");
  const std::vector<std::string> names = entry_names(walk(log, L".log", platform::system_time_ticks()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "T/a.log"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "T/"), 2);
}

TEST(collect_folder, WithoutAnArchiveFoldersAreWalkedButNoFileIsRead) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  write_file(log / "S/a.log", "x");
  zip::writer_t writer;
  EXPECT_NO_THROW(upload::collect_folder(writer, platform::system_time_ticks(), wide(log), L"", L".log"));
  EXPECT_FALSE(writer.valid());
}

// A link that leads back to a folder the walk is inside is listed but not entered again.
TEST(collect_folder, AFolderLinkLoopIsEnteredOnce) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  write_file(log / "S/a.log", "x");
  std::error_code error;
  fs::create_directory_symlink(log, log / "S" / "up", error);
  if (error) GTEST_SKIP() << "folder links are not available here: " << error.message();
  fs::create_directory_symlink(log / "S", log / "S" / "self", error);
  const std::vector<std::string> names = entry_names(walk(log, L".log", platform::system_time_ticks()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "S/a.log"), 1);
  EXPECT_TRUE(has(names, "up/"));
  EXPECT_TRUE(has(names, "self/"));
}

TEST(collect_folder, AnEntryWhoseAttributesCannotBeReadEndsTheWalk) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  fs::create_directories(log);
  std::error_code error;
  fs::create_symlink(log / "gone.log", log / "dangling.log", error);
  if (error) GTEST_SKIP() << "file links are not available here: " << error.message();
  try {
    walk(log, L".log", platform::system_time_ticks());
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "last_write_time(p): invalid argument: operation not permitted");
  }
}

// Held by a writer that shares nothing: share mode 0 on Windows, the writer's lock on Linux.
TEST(collect_folder, AChosenFileHeldWithoutReadSharingEndsTheWalkWithItsPath) {
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  fs::create_directories(log);
  platform::file_t holder = platform::create_exclusive_for_write(wide(log / "held.log"));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(platform::write_file(holder.get(), "x", 1), 1u);
  write_file(log / "other.log", "y");
  try {
    walk(log, L".log", platform::system_time_ticks());
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()).rfind("open file error ", 0), 0u) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("held.log"), std::string::npos) << failure.what();
  }
}

// A backslash is an ordinary character of a Linux name but a separator in entry names: each one is stored as
// '_', so the name stays the one the listing gave and no entry name gets a ".." component. (Windows names
// cannot hold a backslash.)
TEST(collect_folder, BackslashesInLinuxNamesAreStoredAsUnderscores) {
  if (test_support::host_is_windows()) GTEST_SKIP() << "Windows names cannot hold a backslash";
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  struct row_t {
    const char* path;  // below the log folder; '/' separates folders
    std::vector<std::string> entries;
  };
  const row_t rows[] = {
      {"x\\y.log", {"x_y.log"}},
      {"..\\up/inner.log", {".._up/", ".._up/inner.log"}},
      {"a\\b/c/d\\e.log", {"a_b/", "c/", "c/d_e.log"}},
      {"\\..\\..\\z.log", {"_.._.._z.log"}},
      {"...log", {"...log"}},
  };
  std::vector<std::string> expected;
  for (const row_t& row : rows) {
    write_file(log / row.path, "x");
    expected.insert(expected.end(), row.entries.begin(), row.entries.end());
  }
  std::vector<std::string> names = entry_names(walk(log, L".log", platform::system_time_ticks()));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(collect_folder, AFifoNamedLikeALogNeverBlocksTheWalk) {
  if (test_support::host_is_windows()) GTEST_SKIP() << "no FIFOs in the file system here";
  temp_folder_t temp;
  const fs::path log = temp.path() / "log";
  write_file(log / "a.log", "x");
  ASSERT_EQ(std::system(("mkfifo '" + (log / "pipe.log").string() + "'").c_str()), 0);
  const std::vector<std::string> names = entry_names(walk(log, L".log", platform::system_time_ticks()));
  EXPECT_EQ(names, std::vector<std::string>{"a.log"});
}

}  // namespace
