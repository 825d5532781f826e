#include "upload/paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/held_folder.h"
#include "platform/module.h"
#include "platform/path_rules.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace test_support;

// Expected results are written with '|' for the system's separator.
std::wstring sep(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'|') c = platform::path_separator;
  }
  return text;
}

// A forward slash in either part counts as the system's separator, so it stands as '|' in the expected values
// too.
TEST(join_path, JoinsWithOneSeparatorWhereNeitherPartBringsOne) {
  struct row_t {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* expected;
  };
  const row_t rows[] = {
      {L"", L"", L""},
      {L"base", L"", L"base"},
      {L"", L"name", L"name"},
      {L"base", L"name", L"base|name"},
      {L"base/", L"name", L"base|name"},
      {L"base", L"/name", L"base|name"},
      {L"S", L"a.log", L"S|a.log"},
  };
  for (const row_t& row : rows) {
    EXPECT_EQ(upload::join_path(row.left, row.right), sep(row.expected))
        << platform::to_utf8(row.left) << " + " << platform::to_utf8(row.right);
  }
}

TEST(join_path, FollowsTheSystemSpellingOfPaths) {
  if (platform::converts_forward_slashes) {
    EXPECT_EQ(upload::join_path(L"C:\\tool\\", L"log/upload_log.log"), L"C:\\tool\\log\\upload_log.log");
    EXPECT_EQ(upload::join_path(L"C:", L"logs.zip"), L"C:logs.zip");
    EXPECT_EQ(upload::join_path(L"a\\", L"\\b"), L"a\\\\b");
  } else {
    EXPECT_EQ(upload::join_path(L"/opt/tool/", L"log/upload_log.log"), L"/opt/tool/log/upload_log.log");
    EXPECT_EQ(upload::join_path(L"c:", L"logs.zip"), L"c:/logs.zip");
    EXPECT_EQ(upload::join_path(L"a\\", L"b"), L"a\\/b");
  }
}

// The executable's folder, whatever the current folder is.
TEST(module_folder, IsTheFolderOfTheRunningExecutableWithATrailingSeparator) {
  temp_folder_t elsewhere;
  const fs::path current = fs::current_path();
  fs::current_path(elsewhere.path());
  const std::wstring folder = platform::module_folder();
  fs::current_path(current);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::path_separator);
  // The test binary itself lies in it.
  bool found = false;
  for (const auto& entry : fs::directory_iterator(fs::path(folder))) {
    found = found || entry.path().stem() == "upload_unit_tests";
  }
  EXPECT_TRUE(found) << fs::path(folder);
}

TEST(open_file_inside, NamesTheFileThatCannotBeOpened) {
  temp_folder_t temp;
  const std::wstring missing = wide(temp.path() / "missing.log");
  platform::held_folder_t folder;
  ASSERT_TRUE(platform::hold_folder(wide(temp.path()), &folder));
  try {
    platform::file_t file;
    std::int64_t size = 0;
    upload::open_file_inside(folder, L"missing.log", missing, wide(temp.path()), &file, &size);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()), "open file error " + platform::to_ansi(missing));
  }
}

// A Linux name may hold a line feed or a carriage return; in a run-log line each is written as '?', so that a
// name can never add lines to the run log. Nothing else of the path changes.
TEST(open_file_inside, ALineBreakInTheNameCannotBreakTheRunLogLine) {
  temp_folder_t temp;
  const std::wstring name = L"a\nb\rc\r\n.log";
  const std::wstring missing = wide(temp.path()) + L"/" + name;
  platform::held_folder_t folder;
  ASSERT_TRUE(platform::hold_folder(wide(temp.path()), &folder));
  try {
    platform::file_t file;
    std::int64_t size = 0;
    upload::open_file_inside(folder, name, missing, wide(temp.path()), &file, &size);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "open file error " + platform::to_ansi(wide(temp.path())) + "/a?b?c??.log");
  }
}

}  // namespace
