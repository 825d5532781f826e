#include "upload/paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fixture.h"
#include "platform/path_rules.h"
#include "platform/text.h"

namespace {

// Expected results are written with '|' for the system's separator.
std::wstring sep(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'|') c = platform::path_separator;
  }
  return text;
}

TEST(join_path, joins_with_one_separator_where_neither_part_brings_one) {
  struct row_t {
    const wchar_t* left;
    const wchar_t* right;
    std::wstring expected;
  };
  const row_t rows[] = {
      {L"", L"", L""},
      {L"base", L"", L"base"},
      {L"", L"name", L"name"},
      {L"base", L"name", sep(L"base|name")},
      {L"base/", L"name", L"base/name"},
      {L"base", L"/name", L"base/name"},
      {L"S", L"a.log", sep(L"S|a.log")},
  };
  for (const row_t& row : rows) {
    std::wstring expected = row.expected;
    if (platform::converts_forward_slashes) {
      for (wchar_t& c : expected) {
        if (c == L'/') c = L'\\';
      }
    }
    EXPECT_EQ(upload::join_path(row.left, row.right), expected)
        << platform::to_utf8(row.left) << " + " << platform::to_utf8(row.right);
  }
}

TEST(join_path, follows_the_system_spelling_of_paths) {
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

TEST(module_folder, is_the_folder_of_the_running_executable_with_a_trailing_separator) {
  std::wstring folder = upload::module_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::path_separator);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "CTestTestfile.cmake") || fs::is_directory(folder));
  // The test binary itself lies in it.
  bool found = false;
  for (const auto& entry : fs::directory_iterator(fs::path(folder))) {
    found = found || entry.path().stem() == "upload_unit_tests";
  }
  EXPECT_TRUE(found);
}

TEST(open_file_inside, names_the_file_that_cannot_be_opened) {
  temp_folder_t temp;
  const std::wstring missing = wide(temp.path() / "missing.log");
  try {
    platform::file_t file;
    upload::open_file_inside(missing, wide(temp.path()), &file);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()), "open file error " + platform::to_ansi(missing));
  }
}

// A Linux name may hold a line feed or a carriage return; in a run-log line each is written as '?', so that a
// name can never add lines to the run log. Nothing else of the path changes.
TEST(open_file_inside, a_line_break_in_the_name_cannot_break_the_run_log_line) {
  temp_folder_t temp;
  const std::wstring missing = wide(temp.path()) + L"/a\nb\rc\r\n.log";
  try {
    platform::file_t file;
    upload::open_file_inside(missing, wide(temp.path()), &file);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "open file error " + platform::to_ansi(wide(temp.path())) + "/a?b?c??.log");
  }
}

}  // namespace
