// A held folder's entries must answer as the same entries asked by their full paths: the walk lists, asks
// and opens through the held folder, and checks where each opened file lies by the final path it is told.
#include "platform/held_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/final_path.h"
#include "tests/support/files.h"
#include "tests/support/host_link.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace test_support;

constexpr temp_folder_t::contents_t links = temp_folder_t::contents_t::links;

std::string read_all(const platform::file_t& file) {
  std::string bytes;
  char buffer[256];
  std::uint32_t got = 0;
  while (platform::read_file(file.get(), buffer, sizeof buffer, &got) && got != 0) bytes.append(buffer, got);
  return bytes;
}

// A plain file, a link to a file inside the folder's tree and a link to a file elsewhere: the same
// attributes, size and final path as by the full path; a missing entry neither asked nor opened.
TEST(held_folder, EntriesAnswerAsTheirFullPathsDo) {
  temp_folder_t temp(links);
  const fs::path folder = temp.path() / "log";
  write_file(folder / "plain.log", "plain");
  write_file(folder / "sub" / "real.log", "real file");
  write_file(temp.path() / "elsewhere" / "away.log", "far away file");
  if (!make_link(folder / "sub" / "real.log", folder / "inside.log") ||
      !make_link(temp.path() / "elsewhere" / "away.log", folder / "away.log")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  platform::held_folder_t held;
  ASSERT_TRUE(platform::hold_folder(wide(folder), &held));

  const struct {
    const wchar_t* name;
    const char* bytes;
  } rows[] = {{L"plain.log", "plain"}, {L"inside.log", "real file"}, {L"away.log", "far away file"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(fs::path(row.name).string());
    const std::wstring path = wide(folder) + L"/" + row.name;
    platform::path_attributes_t by_name;
    platform::path_attributes_t by_path;
    ASSERT_TRUE(platform::entry_attributes(held, row.name, path, &by_name));
    ASSERT_TRUE(platform::path_attributes(path, &by_path));
    EXPECT_EQ(by_name.attributes, by_path.attributes);
    EXPECT_EQ(by_name.size, by_path.size);
    EXPECT_EQ(by_name.last_write, by_path.last_write);

    std::int64_t size = 0;
    std::wstring where;
    bool told = false;
    platform::file_t file = platform::open_entry_for_read(held, row.name, path, &size, &where, &told);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(size, static_cast<std::int64_t>(std::string(row.bytes).size()));
    EXPECT_EQ(read_all(file), row.bytes);
    std::wstring expected;
    ASSERT_TRUE(platform::final_path_of(path, &expected));
    ASSERT_TRUE(told);
    EXPECT_EQ(where, expected);
  }

  const std::wstring missing = wide(folder / "missing.log");
  platform::path_attributes_t attributes;
  EXPECT_FALSE(platform::entry_attributes(held, L"missing.log", missing, &attributes));
  std::int64_t size = 0;
  std::wstring where;
  bool told = true;
  EXPECT_FALSE(platform::open_entry_for_read(held, L"missing.log", missing, &size, &where, &told).valid());
  EXPECT_FALSE(told);
}

TEST(held_folder, AFolderThatIsMissingOrAFileListsNothing) {
  temp_folder_t temp;
  write_file(temp.path() / "file.log", "x");
  for (const char* name : {"missing", "file.log"}) {
    platform::held_folder_t held;
    std::vector<std::wstring> names;
    EXPECT_FALSE(platform::hold_folder(wide(temp.path() / name), &held) &&
                 platform::list_folder(held, &names))
        << name;
  }
}

// The folder's name is swapped for a link to elsewhere while the folder is held. Whichever file the open then
// reaches (on Linux still the held folder's own; on Windows, where nothing is held, the link's), the final
// path it is told must be where that file lies: the walk's check that a file lies inside its tree rests on
// it.
TEST(held_folder, TheFinalPathToldIsWhereTheOpenedFileLiesAfterTheFolderMoved) {
  temp_folder_t temp(links);
  const fs::path tree = temp.path() / "tree";
  const fs::path folder = tree / "log";
  write_file(folder / "a.log", "inside");
  write_file(temp.path() / "outside" / "a.log", "outside");
  platform::held_folder_t held;
  ASSERT_TRUE(platform::hold_folder(wide(folder), &held));
  fs::rename(folder, tree / "log.old");
  if (!make_link(temp.path() / "outside", folder)) GTEST_SKIP() << "links cannot be made here";

  std::int64_t size = 0;
  std::wstring where;
  bool told = false;
  platform::file_t file =
      platform::open_entry_for_read(held, L"a.log", wide(folder / "a.log"), &size, &where, &told);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(told);
  std::wstring tree_path;
  ASSERT_TRUE(platform::final_path_of(wide(tree), &tree_path));
  const std::string bytes = read_all(file);
  EXPECT_EQ(platform::final_path_inside(where, tree_path), bytes == "inside")
      << "read \"" << bytes << "\", told " << fs::path(where);
}

}  // namespace
