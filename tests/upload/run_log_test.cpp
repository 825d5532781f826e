#include "upload/run_log.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "fixture.h"
#include "upload/paths.h"

namespace {

TEST(run_log_line, stores_every_line_feed_as_carriage_return_and_line_feed) {
  EXPECT_EQ(upload::run_log_line(""), "\r\n");
  EXPECT_EQ(upload::run_log_line("open file error C:\\x"), "open file error C:\\x\r\n");
  EXPECT_EQ(upload::run_log_line("Win32 Error(5) : Access is denied.\r\n"),
            "Win32 Error(5) : Access is denied.\r\r\n\r\n");
  EXPECT_EQ(upload::run_log_line("a\nb"), "a\r\nb\r\n");
}

TEST(failure_text, is_the_message_and_bad_allocation_for_memory_exhaustion) {
  EXPECT_STREQ(upload::failure_text(std::bad_alloc()), "bad allocation");
  EXPECT_STREQ(upload::failure_text(std::bad_array_new_length()), "bad allocation");
  EXPECT_STREQ(upload::failure_text(std::runtime_error("open file error x")), "open file error x");
}

// The run log lies in the log folder beside the executable: here, beside the test binary.
class run_log_file : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(upload::module_folder()) / "log";
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(run_log_file, appends_one_line_per_message_older_first) {
  fs::create_directories(folder_);
  upload::append_run_log("first failure");
  upload::append_run_log("second\nfailure");
  upload::append_run_log("");
  EXPECT_EQ(read_file(folder_ / "upload_log.log"), "first failure\r\nsecond\r\nfailure\r\n\r\n");
}

TEST_F(run_log_file, a_missing_log_folder_loses_the_message_quietly) {
  upload::append_run_log("lost");
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
