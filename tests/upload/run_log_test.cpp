/*
 * Tests the run-log helpers: run_log_line turns every line feed into a carriage return and line
 * feed and closes the line with one more; failure_text gives an exception's message, or "bad
 * allocation" for memory exhaustion; append_run_log adds lines to upload_log.log in order and
 * drops them when the log folder is missing.
 */
#include "upload/run_log.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace test_support;

TEST(run_log_line, StoresEveryLineFeedAsCarriageReturnAndLineFeed) {
  EXPECT_EQ(upload::run_log_line(""), "\r\n");
  EXPECT_EQ(upload::run_log_line("open file error C:\\x"), "open file error C:\\x\r\n");
  // Only the line feed is widened, so a message already ending in "\r\n" becomes "\r\r\n" plus the
  // closing "\r\n".
  EXPECT_EQ(upload::run_log_line("Win32 Error(5) : Access is denied.\r\n"),
            "Win32 Error(5) : Access is denied.\r\r\n\r\n");
  EXPECT_EQ(upload::run_log_line("a\nb"), "a\r\nb\r\n");
}

TEST(failure_text, IsTheMessageAndBadAllocationForMemoryExhaustion) {
  EXPECT_STREQ(upload::failure_text(std::bad_alloc()), "bad allocation");
  EXPECT_STREQ(upload::failure_text(std::bad_array_new_length()), "bad allocation");
  EXPECT_STREQ(upload::failure_text(std::runtime_error("open file error x")), "open file error x");
}

// The run log lies in the log folder of the run's folder.
class run_log_file : public ::testing::Test {
 protected:
  std::wstring folder() const { return wide(temp_.path()); }
  fs::path log_folder() const { return temp_.path() / "log"; }
  temp_folder_t temp_;
};

TEST_F(run_log_file, AppendsOneLinePerMessageOlderFirst) {
  fs::create_directories(log_folder());
  upload::append_run_log(folder(), "first failure");
  upload::append_run_log(folder(), "second\nfailure");
  upload::append_run_log(folder(), "");
  // The embedded line feed makes two lines, and the empty message still adds a bare "\r\n".
  EXPECT_EQ(read_file(log_folder() / "upload_log.log"), "first failure\r\nsecond\r\nfailure\r\n\r\n");
}

TEST_F(run_log_file, AMissingLogFolderLosesTheMessageQuietly) {
  upload::append_run_log(folder(), "lost");
  // Appending does not create the log folder.
  EXPECT_FALSE(fs::exists(log_folder()));
}

}  // namespace
