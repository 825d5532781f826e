// The whole run in an install folder: log/ and dump/ laid out beside logs.zip. The runs are made in process
// on the folder; the exit code of a wrong argument count and a folder found by the executable itself are
// checked on the real executable.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "tests/support/archive_listing.h"
#include "tests/support/files.h"
#include "tests/support/tool_folder.h"

namespace {

using namespace test_support;

const char* const removal_failure = "remove(p): invalid argument: operation not permitted\r\n";

using whole_run = tool_folder_test;

TEST_F(whole_run, AWrongArgumentCountTouchesNothing) {
  write_file(folder() / "logs.zip", "previous archive");
  fs::create_directories(folder() / "log");
  for (const std::vector<std::wstring>& args :
       {std::vector<std::wstring>{}, {L"A7"}, {L"A7", L"token", L"extra"}}) {
    EXPECT_EQ(run(args), -1) << args.size() << " arguments";
  }
  // The process's exit code: -1, which the system shows as 255 (Wine does the same).
  EXPECT_EQ(run_executable({L"A7"}) & 0xFF, 0xFF);
  EXPECT_EQ(read_file(folder() / "logs.zip"), "previous archive");
  EXPECT_FALSE(fs::exists(run_log_path()));
}

// An old archive that cannot be removed (here a folder of that name that is not empty) ends the run before
// anything is built; each failed run adds one line, the older first.
TEST_F(whole_run, AnArchiveThatCannotBeRemovedFailsTheRunIntoTheLog) {
  write_file(folder() / "logs.zip" / "keep", "x");
  write_file(folder() / "log" / "a.log", "line");
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), removal_failure);
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), std::string(removal_failure) + removal_failure);
  EXPECT_TRUE(fs::exists(folder() / "logs.zip" / "keep"));
}

TEST_F(whole_run, AnEmptyFolderNamedLikeTheArchiveIsRemoved) {
  fs::create_directories(folder() / "logs.zip");
  fs::create_directories(folder() / "log");
  set_host(nowhere_host);
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_TRUE(fs::is_regular_file(archive_path()));
}

// A second run started while another one is writing the archive must not touch that archive: the held
// logs.zip cannot be removed (share mode 0 on Windows, the writer's lock on Linux, which an open file of the
// same process meets as well), so the second run ends at once with the removal line and the first run's bytes
// stay as they are.
TEST_F(whole_run, ASecondRunLeavesAnArchiveBeingWrittenAlone) {
  write_file(folder() / "log" / "a.log", "line");
  platform::file_t first_run = platform::create_exclusive_for_write(wide(archive_path()));
  ASSERT_TRUE(first_run.valid());
  ASSERT_EQ(platform::write_file(first_run.get(), "PK\x03\x04 half", 9), 9u);
  set_host(nowhere_host);
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), removal_failure);
  first_run.close();  // held, it cannot be read here either on Windows
  EXPECT_EQ(read_file(archive_path()), std::string("PK\x03\x04 half"));
  // Once the first run is done, the next run goes ahead as usual.
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  const zip_listing::listing_t listing = list_archive(read_file(archive_path()));
  ASSERT_TRUE(listing.ok) << listing.error;
  std::vector<std::string> names = entry_names(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "upload_log.log"}));
}

// Installed deeper than 260 characters, the tool still finds its own folder.
TEST_F(whole_run, TheExecutableFindsItsFolderPast260Characters) {
  fs::path deep = temp_.path();
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  std::error_code error;
  fs::create_directories(deep, error);
  if (error) GTEST_SKIP() << "cannot make a long path here: " << error.message();
  move_to(deep);
  write_file(folder() / "logs.zip" / "keep", "x");
  fs::create_directories(folder() / "log");
  const int code = run_executable({L"A7", L"t"});
  if (code == -1000) GTEST_SKIP() << "this system cannot start a program from a path this long";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(run_log(), removal_failure);
}

// A run whose upload fails still leaves the finished archive of what it collected, and the token stays out
// of the run log.
TEST_F(whole_run, LeavesAFinishedArchiveWhenTheUploadFails) {
  write_file(folder() / "log" / "S" / "a.log", std::string(5000, 'a'));
  write_file(folder() / "log" / "b.log", "b");
  write_file(folder() / "dump" / "c.dmp", "c");
  write_file(folder() / "dump" / "d.log", "not a dump");
  write_file(archive_path(), "previous");
  set_host(nowhere_host);
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);

  const zip_listing::listing_t listing = list_archive(read_file(archive_path()));
  ASSERT_TRUE(listing.ok) << listing.error;
  std::vector<std::string> names = entry_names(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"S/", "S/a.log", "b.log", "c.dmp"}));
  const std::string log = run_log();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

}  // namespace
