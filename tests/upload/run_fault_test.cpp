// Whole runs under faults of their surroundings: a file-size limit that cuts the archive short (set on the
// executable's process), a server whose reply never ends, very deep and wide trees, and names that do not
// convert cleanly. Whatever happens, the run ends, leaves a finished archive or none, and says what went
// wrong in the run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "platform/text.h"
#include "tests/support/archive_listing.h"
#include "tests/support/files.h"
#include "tests/support/host_system.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tool_folder.h"
#include "upload/paths.h"

namespace {

using namespace test_support;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class faulty_surroundings : public tool_folder_test {
 protected:
  int run() { return tool_folder_test::run({L"A7", L"secret-token"}); }
};

// Whether Python's zipfile opens the archive and finds every entry's CRC right.
bool python_accepts(const fs::path& archive) {
  const int code = platform::run_process(
      L"/usr/bin/python3",
      {L"-c", L"import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
       wide(archive)});
  EXPECT_NE(code, -1000) << "python3 is needed for this check";
  return code == 0;
}

// A file-size limit (RLIMIT_FSIZE, as a quota or a full disk would) stops the archive where it reaches the
// limit: inside the first entry's data, or inside the central directory. The run must survive the limit
// (SIGXFSZ is not ignored by the wrapper) and must not upload or leave an unfinished archive; with room for
// everything the archive is whole and uploaded.
TEST_F(faulty_surroundings, AFileSizeLimitLeavesAFinishedArchiveOrNone) {
  if (running_under_wine()) GTEST_SKIP() << "file-size limits are a Linux test";
  // Twelve entries of incompressible bytes: the central directory is longer than a 512-byte block, so a
  // limit in blocks can fall inside it.
  for (unsigned i = 0; i < 12; ++i) {
    write_file(folder() / "log" / ("f" + std::to_string(i) + ".log"), random_bytes(700, i));
  }
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());

  // A run without a limit tells where the central directory lies in this archive.
  const fs::path tool = install_executable();
  ASSERT_EQ(run(), 0);
  ASSERT_FALSE(fs::exists(folder() / "log" / "upload_log.log")) << run_log();
  const std::string whole = read_file(folder() / "logs.zip");
  ASSERT_GT(whole.size(), 22u);
  const zip_listing::listing_t listing = list_archive(whole);
  ASSERT_TRUE(listing.ok) << listing.error;
  const std::size_t directory_at = static_cast<std::size_t>(listing.directory_offset);
  ASSERT_GT(whole.size() - 22 - directory_at, 512u);

  struct row_t {
    const char* where;
    std::size_t blocks;  // of 512 bytes, the unit of the shell's ulimit -f
    bool fits;
  };
  const row_t rows[] = {
      {"first entry's data", 1, false},
      {"central directory", directory_at / 512 + 1, false},
      {"room for all", (whole.size() + 511) / 512, true},
  };
  const std::string archive_path = platform::to_ansi(wide(folder() / "logs.zip"));
  for (const row_t& row : rows) {
    fs::remove(folder() / "log" / "upload_log.log");
    const std::size_t uploads = server.requests().size();
    const std::string command = "ulimit -f " + std::to_string(row.blocks) + "; exec \"$0\" A7 secret-token";
    const int code =
        platform::run_process(L"/bin/sh", {L"-c", platform::from_native(command.c_str()), wide(tool)});
    EXPECT_EQ(code, 0) << row.where << ": the run did not end normally";
    if (row.fits) {
      EXPECT_FALSE(fs::exists(folder() / "log" / "upload_log.log")) << row.where << ": " << run_log();
      EXPECT_EQ(server.requests().size(), uploads + 1) << row.where;
      EXPECT_TRUE(python_accepts(folder() / "logs.zip")) << row.where;
      continue;
    }
    EXPECT_EQ(run_log(), "open file error " + archive_path + "\r\n") << row.where;
    EXPECT_EQ(server.requests().size(), uploads) << row.where << ": an unfinished archive was uploaded";
    EXPECT_FALSE(fs::exists(folder() / "logs.zip")) << row.where << ": an unfinished archive was left behind";
  }
}

// A server whose 200 reply streams a body without end: the run stops reading at the reply bound and says so.
TEST_F(faulty_surroundings, AReplyThatNeverEndsEndsTheRun) {
  write_file(folder() / "log" / "a.log", "line");
  loopback_server_t server([](peer_connection_t& connection, loopback_server_t& self) {
    received_request_t request;
    if (connection.read_request(&request)) self.record(request);
    const std::string chunk(65536, 'x');
    if (!connection.send_all("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    // Gives up only long after the client should have: a client that reads on makes the test fail, not hang.
    for (int i = 0; i < 8192 && connection.send_all(chunk); ++i) {
    }
  });
  point_at(server.port());
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(
      run_log(),
      "Win32 Error(12184) Returned when an incoming response exceeds an internal WinHTTP size limit.\r\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Very deep and very wide folders: the walk gets through both, and every file reaches the archive.
TEST_F(faulty_surroundings, DeepAndWideTreesAreCollectedWhole) {
  fs::path deep = folder() / "log";
  for (int level = 0; level < 200; ++level) deep /= "d";
  std::error_code error;
  fs::create_directories(deep, error);
  if (error) GTEST_SKIP() << "cannot make a folder 200 levels deep here: " << error.message();
  write_file(deep / "deep.log", "bottom");
  const int wide_count = 5000;
  for (int i = 0; i < wide_count; ++i)
    write_file(folder() / "dump" / ("w" + std::to_string(i) + ".dmp"), "w");
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());

  ASSERT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(folder() / "log" / "upload_log.log")) << run_log();
  const zip_listing::listing_t listing = list_archive(read_file(archive_path()));
  ASSERT_TRUE(listing.ok) << listing.error;
  const std::vector<std::string> names = entry_names(listing);
  EXPECT_EQ(names.size(), 200u + 1u + wide_count);  // the folders d, the deep file, the wide files
  EXPECT_EQ(std::count(names.begin(), names.end(), "d/"), 200);
  EXPECT_EQ(std::count(names.begin(), names.end(), "d/deep.log"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "w4999.dmp"), 1);
  EXPECT_TRUE(python_accepts(folder() / "logs.zip"));
}

#ifndef _WIN32
// A chain of folders named "d", depth levels below parent, made and removed relative to each other's
// descriptors: its full path is longer than the system lets a path be (PATH_MAX, 4096 bytes).
class deep_chain_t {
 public:
  deep_chain_t(const fs::path& parent, int depth) : parent_(parent), depth_(depth) {
    int at = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && at >= 0; ++level) {
      ::mkdirat(at, "d", 0700);
      const int next = ::openat(at, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      made_ = level + 1;
    }
    bottom_ = at;
  }
  ~deep_chain_t() {
    if (bottom_ >= 0) ::close(bottom_);
    // From the bottom up: each level is opened from the top again, which keeps one descriptor open at a time.
    for (int level = made_; level > 0; --level) {
      int at = ::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (int i = 1; i < level && at >= 0; ++i) {
        const int next = ::openat(at, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
      }
      if (at < 0) return;
      const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (below >= 0) {
        DIR* dir = ::fdopendir(below);
        std::vector<std::string> files;
        while (const dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name != "." && name != ".." && name != "d") files.push_back(name);
        }
        for (const std::string& name : files) ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::closedir(dir);
      }
      ::unlinkat(at, "d", AT_REMOVEDIR);
      ::close(at);
    }
  }
  bool whole() const { return made_ == depth_ && bottom_ >= 0; }
  // Writes a file into the folder at the bottom.
  bool write_at_bottom(const char* name, const std::string& bytes) const {
    const int fd = ::openat(bottom_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
  }

 private:
  fs::path parent_;
  int depth_;
  int made_ = 0;
  int bottom_ = -1;
};
#endif

// A tree 3000 folders deep, far past the longest path the system takes: the walk goes down from folder to
// folder and takes the file at the bottom, or, where the system will not let it hold that many folders open,
// ends with the folder it could not reach in the run log. (It once asked for the whole path's final path at
// every level, which took minutes, and left everything below about 2000 levels out without a word.)
TEST_F(faulty_surroundings, ATreeDeeperThanThePathLimitIsCollectedWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows walk reaches folders by their paths; no deeper tree can be made through them";
#else
  constexpr int depth = 3000;
  fs::create_directories(folder() / "log");
  const deep_chain_t chain(folder() / "log", depth);
  ASSERT_TRUE(chain.whole()) << "cannot make a folder " << depth << " levels deep here";
  ASSERT_TRUE(chain.write_at_bottom("deep.log", "bottom"));
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());

  ASSERT_EQ(run(), 0);
  if (fs::exists(run_log_path())) {
    // A system that lets a process hold fewer folders open than the tree is deep: the walk says so.
    const std::string line = run_log();
    EXPECT_EQ(line.rfind("open file error " + upload::path_text(wide(folder() / "log")) + "/d/d/d/", 0), 0u)
        << line.substr(0, 200);
    EXPECT_EQ(line.substr(line.size() - 4), "/d\r\n");
    EXPECT_EQ(server.requests().size(), 0u);
    return;
  }
  const zip_listing::listing_t listing = list_archive(read_file(archive_path()));
  ASSERT_TRUE(listing.ok) << listing.error;
  const std::vector<std::string> names = entry_names(listing);
  EXPECT_EQ(names.size(), depth + 1u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "d/"), depth);
  EXPECT_EQ(std::count(names.begin(), names.end(), "d/deep.log"), 1);
  EXPECT_EQ(server.requests().size(), 1u);
#endif
}

// A name that does not convert cleanly: bytes that are not UTF-8 on Linux (the platform carries them as
// U+DC80..U+DCFF so that they reach the file system unchanged), an unpaired UTF-16 surrogate on Windows.
// The file is created through the platform seam, as the tool itself names files.
TEST_F(faulty_surroundings, ANameThatDoesNotConvertCleanlyIsCollected) {
  const bool windows = test_support::host_is_windows();
  const std::wstring odd = std::wstring(L"bad") + static_cast<wchar_t>(windows ? 0xD800 : 0xDCFF) + L".log";
  fs::create_directories(folder() / "log");
  {
    platform::file_t file = platform::create_exclusive_for_write(wide(folder() / "log") + L"/" + odd);
    if (!file.valid())
      GTEST_SKIP() << "this file system refuses the name (Wine cannot store a lone surrogate on the host)";
    ASSERT_EQ(platform::write_file(file.get(), "odd", 3), 3u);
  }
  write_file(folder() / "log" / "plain.log", "plain");
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());

  ASSERT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(folder() / "log" / "upload_log.log")) << run_log();
  const zip_listing::listing_t listing = list_archive(read_file(archive_path()));
  ASSERT_TRUE(listing.ok) << listing.error;
  std::vector<std::string> names = entry_names(listing);
  std::sort(names.begin(), names.end());
  // Linux stores the file's raw bytes; Windows stores the name in the ANSI code page, where the lone
  // surrogate has no character and becomes the default one.
  const std::string stored = windows ? platform::to_ansi(odd) : std::string("bad\xFF.log");
  EXPECT_EQ(names, (std::vector<std::string>{stored, "plain.log"}));
}

}  // namespace
