// Links planted in the install folder and in the collected trees. The run never writes through a link (the
// archive is always a file this run made, the run log is written only when it is a regular file), and reads
// follow a link inside log/ or dump/ only when its target lies inside the same tree.
//
// Under Wine the links are host links (tests/support/host_link.h): Wine shows a link to a file as a plain
// file and a dangling link as no file at all, so the rows that need a link to be seen as a link are checked
// on Linux only; each says so where it is skipped.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "tests/support/archive_listing.h"
#include "tests/support/files.h"
#include "tests/support/host_link.h"
#include "tests/support/host_system.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_folder.h"
#include "upload/collect.h"
#include "upload/paths.h"
#include "upload/run_log.h"

namespace {

using namespace test_support;

constexpr temp_folder_t::contents_t links = temp_folder_t::contents_t::links;

const bool wine = test_support::running_under_wine();

// The archive writer's file: never made through a name that exists, whatever it is. The old content, a link's
// target and a dangling link's target all stay as they were.
TEST(create_exclusive_for_write, RefusesEveryNameThatExists) {
  temp_folder_t temp(links);
  const fs::path outside = temp.path() / "outside";
  write_file(outside / "target", "keep");
  write_file(temp.path() / "plain", "old");
  if (!make_link(outside / "target", temp.path() / "to_file") ||
      !make_link(outside / "missing", temp.path() / "dangling")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  for (const char* name : {"plain", "to_file", "dangling"}) {
    EXPECT_FALSE(platform::create_exclusive_for_write(wide(temp.path() / name)).valid()) << name;
  }
  EXPECT_EQ(read_file(temp.path() / "plain"), "old");
  EXPECT_EQ(read_file(outside / "target"), "keep");
  EXPECT_FALSE(fs::exists(outside / "missing"));

  platform::file_t fresh = platform::create_exclusive_for_write(wide(temp.path() / "fresh"));
  ASSERT_TRUE(fresh.valid());
  if (!test_support::host_is_windows()) {
    // It gathers logs from folders others may not read: on Linux only its owner may read it.
    EXPECT_EQ(fs::status(temp.path() / "fresh").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The run log of a run's folder.
class run_log_link : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(log_); }
  temp_folder_t folder_{links};
  fs::path log_ = folder_.path() / "log";
  temp_folder_t outside_{links};
};

TEST_F(run_log_link, ADanglingLinkCreatesNothingAtItsTarget) {
  if (!make_link(outside_.path() / "created", log_ / "upload_log.log"))
    GTEST_SKIP() << "links cannot be made here";
  upload::append_run_log(wide(folder_.path()), "failure");
  EXPECT_FALSE(fs::exists(outside_.path() / "created"));
}

TEST_F(run_log_link, ALinkToAFileLeavesTheFileAlone) {
  if (wine) GTEST_SKIP() << "Wine shows a host link to a file as a plain file and writes through it";
  write_file(outside_.path() / "target", "keep");
  if (!make_link(outside_.path() / "target", log_ / "upload_log.log"))
    GTEST_SKIP() << "links cannot be made here";
  upload::append_run_log(wide(folder_.path()), "failure");
  EXPECT_EQ(read_file(outside_.path() / "target"), "keep");
}

// A whole run with a logs.zip link planted in its folder.
class planted_archive_link : public tool_folder_test {
 protected:
  planted_archive_link() : tool_folder_test(links) {}
  void SetUp() override {
    move_to(temp_.path() / "tool");
    fs::create_directories(folder() / "log");
    set_host(nowhere_host);
  }
  int run() { return tool_folder_test::run({L"A7", L"secret-token"}); }
};

TEST_F(planted_archive_link, ADanglingLinkNeverBecomesTheArchive) {
  write_file(folder() / "log" / "a.log", "line");
  if (!make_link(temp_.path() / "created.zip", folder() / "logs.zip"))
    GTEST_SKIP() << "links cannot be made here";
  ASSERT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(temp_.path() / "created.zip"));
  if (wine) {
    // Wine cannot see the dangling link, so it is not removed, and the create refuses the name.
    EXPECT_EQ(read_file(folder() / "log" / "upload_log.log"),
              "open file error " + upload::path_text(wide(folder() / "logs.zip")) + "\r\n");
  } else {
    // The link is removed like an old archive, and a file of the run's own takes its place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "logs.zip")));
  }
}

TEST_F(planted_archive_link, ALinkToAFileLeavesTheFileAlone) {
  if (wine) GTEST_SKIP() << "Wine's DeleteFileW removes a host link's target instead of the link";
  write_file(temp_.path() / "target", "keep");
  write_file(folder() / "log" / "a.log", "line");
  if (!make_link(temp_.path() / "target", folder() / "logs.zip")) GTEST_SKIP() << "links cannot be made here";
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file(temp_.path() / "target"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "logs.zip")));
}

// Links inside the collected tree: followed while they stay inside it, skipped when they leave it. The
// collected folder itself may be a link to anywhere.
TEST(collect_folder, FollowsLinksOnlyInsideTheTree) {
  temp_folder_t temp(links);
  const fs::path real_log = temp.path() / "elsewhere" / "log";
  const fs::path log = temp.path() / "log";
  const fs::path outside = temp.path() / "outside";
  write_file(real_log / "S" / "real.log", "inside");
  write_file(outside / "secret.log", "secret");
  write_file(outside / "etc" / "passwd.log", "secret");
  write_file(temp.path() / "dump" / "d.log", "other tree");
  struct row_t {
    fs::path target;
    fs::path link;
  };
  const row_t links[] = {
      {real_log, log},                                       // the log folder itself, a link elsewhere
      {real_log / "S" / "real.log", real_log / "in.log"},    // a file link inside the tree
      {real_log / "S", real_log / "S2"},                     // a folder link inside the tree
      {outside / "secret.log", real_log / "secret.log"},     // a file link out of the tree
      {outside / "etc", real_log / "etc"},                   // a folder link out of the tree
      {temp.path() / "dump" / "d.log", real_log / "d.log"},  // into another collected tree
  };
  for (const row_t& row : links) {
    if (!make_link(row.target, row.link)) GTEST_SKIP() << "links cannot be made here";
  }
  const fs::path archive = temp.path() / "walk.zip";
  zip::writer_t writer = zip::writer_t::create(wide(archive));
  ASSERT_TRUE(writer.valid());
  upload::collect_folder(writer, platform::system_time_ticks(), wide(log), L"", L".log");
  ASSERT_EQ(writer.close(), ZIP_OK);
  const zip_listing::listing_t listing = list_archive(read_file(archive));
  ASSERT_TRUE(listing.ok) << listing.error;
  std::vector<std::string> names = entry_names(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"S/", "S/real.log", "S2/", "S2/real.log", "in.log"}));
}

}  // namespace
