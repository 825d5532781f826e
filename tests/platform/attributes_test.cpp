// Both ways of asking a file's attributes, by name (path_attributes) and by open handle (file_information),
// must tell the same kind of file the same way; the walk and the archive writer each rely on one of them.
#include "platform/attributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"
#include "tests/support/files.h"
#include "tests/support/host_system.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace test_support;

class attributes : public ::testing::Test {
 protected:
  // The attributes by name and by handle; false when either question fails.
  bool both(const fs::path& path, std::uint32_t* by_name, std::uint32_t* by_handle) {
    platform::path_attributes_t named;
    if (!platform::path_attributes(path.wstring(), &named)) return false;
    platform::file_t file = platform::open_for_read_share_all(path.wstring());
    platform::file_information_t info;
    if (!file.valid() || !platform::file_information(file.get(), &info)) return false;
    *by_name = named.attributes;
    *by_handle = info.attributes;
    return true;
  }
  temp_folder_t temp_;
  const fs::path folder_ = temp_.path();
};

TEST_F(attributes, APlainAndAReadOnlyFileReadAlikeByNameAndByHandle) {
  const fs::path plain = folder_ / "plain.log";
  const fs::path locked = folder_ / "locked.log";
  write_file(plain, "x");
  write_file(locked, "x");
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::uint32_t by_name = 0;
  std::uint32_t by_handle = 0;
  ASSERT_TRUE(both(plain, &by_name, &by_handle));
  EXPECT_EQ(by_name, by_handle);
  EXPECT_EQ(by_name & (platform::attribute_readonly | platform::attribute_directory), 0u);
  ASSERT_TRUE(both(locked, &by_name, &by_handle));
  EXPECT_EQ(by_name, by_handle);
  EXPECT_NE(by_name & platform::attribute_readonly, 0u);
}

// A FIFO is no ordinary file: neither question may give it the archive bit that marks one.
TEST_F(attributes, AFifoReadsAsNoOrdinaryFileByNameAndByHandle) {
  if (test_support::host_is_windows()) GTEST_SKIP() << "no FIFOs in the file system here";
  const fs::path fifo = folder_ / "pipe.log";
  ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
  std::uint32_t by_name = 0;
  std::uint32_t by_handle = 0;
  ASSERT_TRUE(both(fifo, &by_name, &by_handle));
  EXPECT_EQ(by_name, 0u);
  EXPECT_EQ(by_handle, 0u);
}

}  // namespace
