// The whole tool, run as its caller runs it: a copy of the executable in a folder of its own, with log/ and
// dump/ beside it.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "upload/paths.h"
#include "zip_listing.h"

namespace {

const char* const removal_failure = "remove(p): invalid argument: operation not permitted\r\n";

fs::path built_tool() {
  return fs::path(upload::module_folder()) / fs::path(TOOL_FROM_TESTS);
}

class installed_tool : public ::testing::Test {
 protected:
  void SetUp() override { install(temp_.path()); }
  void TearDown() override { platform::set_environment_value(L"UPLOAD_HOST", L""); }

  void install(const fs::path& folder) {
    folder_ = folder;
    fs::create_directories(folder_);
    tool_ = folder_ / built_tool().filename();
    fs::copy_file(built_tool(), tool_, fs::copy_options::overwrite_existing);
  }

  int run(const std::vector<std::wstring>& args) { return platform::run_process(wide(tool_), args); }
  std::string run_log() { return read_file(folder_ / "log" / "upload_log.log"); }

  temp_folder_t temp_;
  fs::path folder_;
  fs::path tool_;
};

TEST_F(installed_tool, a_wrong_argument_count_touches_nothing) {
  write_file(folder_ / "logs.zip", "previous archive");
  fs::create_directories(folder_ / "log");
  for (const std::vector<std::wstring>& args :
       {std::vector<std::wstring>{}, {L"A7"}, {L"A7", L"token", L"extra"}}) {
    EXPECT_EQ(run(args) & 0xFF, 0xFF) << args.size() << " arguments";
  }
  EXPECT_EQ(read_file(folder_ / "logs.zip"), "previous archive");
  EXPECT_FALSE(fs::exists(folder_ / "log" / "upload_log.log"));
}

// An old archive that cannot be removed (here a folder of that name that is not empty) ends the run before
// anything is built; each failed run adds one line, the older first.
TEST_F(installed_tool, an_archive_that_cannot_be_removed_fails_the_run_into_the_log) {
  write_file(folder_ / "logs.zip" / "keep", "x");
  write_file(folder_ / "log" / "a.log", "line");
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), removal_failure);
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), std::string(removal_failure) + removal_failure);
  EXPECT_TRUE(fs::exists(folder_ / "logs.zip" / "keep"));
}

TEST_F(installed_tool, an_empty_folder_named_like_the_archive_is_removed) {
  fs::create_directories(folder_ / "logs.zip");
  fs::create_directories(folder_ / "log");
  platform::set_environment_value(L"UPLOAD_HOST", L"127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "logs.zip"));
}

// A second run started while another one is writing the archive must not touch that archive: the held
// logs.zip cannot be removed (share mode 0 on Windows, the writer's lock on Linux), so the second run ends at
// once with the removal line and the first run's bytes stay as they are.
TEST_F(installed_tool, a_second_run_leaves_an_archive_being_written_alone) {
  write_file(folder_ / "log" / "a.log", "line");
  platform::file_t first_run = platform::create_exclusive_for_write(wide(folder_ / "logs.zip"));
  ASSERT_TRUE(first_run.valid());
  ASSERT_EQ(platform::write_file(first_run.get(), "PK\x03\x04 half", 9), 9u);
  platform::set_environment_value(L"UPLOAD_HOST", L"127.0.0.1:1");
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_EQ(run_log(), removal_failure);
  first_run.close();  // held, it cannot be read here either on Windows
  EXPECT_EQ(read_file(folder_ / "logs.zip"), std::string("PK\x03\x04 half"));
  // Once the first run is done, the next run goes ahead as usual.
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);
  bool ok = false;
  std::vector<std::string> names = entry_names(list_archive(read_file(folder_ / "logs.zip"), &ok));
  EXPECT_TRUE(ok);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "upload_log.log"}));
}

// Installed deeper than 260 characters, the tool still finds its own folder.
TEST_F(installed_tool, works_in_a_folder_with_a_long_path) {
  fs::path deep = temp_.path();
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  std::error_code error;
  fs::create_directories(deep, error);
  if (error) GTEST_SKIP() << "cannot make a long path here: " << error.message();
  install(deep);
  write_file(folder_ / "logs.zip" / "keep", "x");
  fs::create_directories(folder_ / "log");
  const int code = run({L"A7", L"t"});
  if (code == -1000) GTEST_SKIP() << "this system cannot start a program from a path this long";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(run_log(), removal_failure);
}

// A run whose upload fails still leaves the finished archive of what it collected, and the token stays out
// of the run log.
TEST_F(installed_tool, leaves_a_finished_archive_when_the_upload_fails) {
  write_file(folder_ / "log" / "S" / "a.log", std::string(5000, 'a'));
  write_file(folder_ / "log" / "b.log", "b");
  write_file(folder_ / "dump" / "c.dmp", "c");
  write_file(folder_ / "dump" / "d.log", "not a dump");
  write_file(folder_ / "logs.zip", "previous");
  platform::set_environment_value(L"UPLOAD_HOST", L"127.0.0.1:1");
  EXPECT_EQ(run({L"A7", L"secret-token"}), 0);

  bool ok = false;
  std::vector<std::string> names = entry_names(list_archive(read_file(folder_ / "logs.zip"), &ok));
  ASSERT_TRUE(ok);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"S/", "S/a.log", "b.log", "c.dmp"}));
  const std::string log = run_log();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

}  // namespace
