// Reading a whole file: byte for byte, and never more than the file holds.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace test_support;

TEST(read_file_bytes, ReturnsTheWholeFileByteForByte) {
  temp_folder_t temp;
  std::string content;
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7 + (i >> 8));
  content[5] = '\0';
  content += "\r\n\x1a tail";
  write_file(temp.path() / "a.bin", content);
  write_file(temp.path() / "empty.log", "");

  std::vector<unsigned char> bytes;
  ASSERT_TRUE(platform::read_file_bytes(wide(temp.path() / "a.bin"), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  ASSERT_TRUE(platform::read_file_bytes(wide(temp.path() / "empty.log"), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(platform::read_file_bytes(wide(temp.path() / "missing.log"), &bytes));
  EXPECT_TRUE(bytes.empty());
}

// A file that holds fewer bytes than its size says comes back as the bytes it holds, never padded with zeros.
// Kernel attribute files report a size of a whole page but hold a few bytes, which is what a file that
// shrank between the size query and the read looks like to the reader. (Under Wine the Linux root is the
// current drive's root, so the same path serves both builds.)
TEST(read_file_bytes, AFileShorterThanItsSizeIsNeverPadded) {
  const fs::path path = "/sys/devices/system/cpu/online";
  std::error_code error;
  const auto reported = fs::file_size(path, error);
  if (error || reported == 0) GTEST_SKIP() << "no kernel attribute file here";
  const std::string content = read_file(path);
  ASSERT_LT(content.size(), reported) << "the file is not shorter than its size";

  std::vector<unsigned char> bytes;
  ASSERT_TRUE(platform::read_file_bytes(wide(path), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

}  // namespace
