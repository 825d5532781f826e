// Shared pieces of the writer tests: a scratch folder per test, whole-file reads and writes, and a write hook
// that lets one chosen write call of the archive through only in part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/zip/zip_layout.h"
#include "zip/testing/zip_c_api.h"

namespace zip_test {

namespace fs = std::filesystem;

bytes_t read_all(const fs::path& path);
void write_all(const fs::path& path, const bytes_t& bytes);
bytes_t bytes_of(const std::string& text);
// Sets a file's last-write time to whole seconds since 1970 (UTC).
void set_mtime(const fs::path& path, std::int64_t unix_time);
// Deterministic bytes that compress only a little.
bytes_t noise(std::size_t count, std::uint32_t seed);

// Counts write_file calls while armed (only those of only_count bytes, when it is not 0); the counted call
// number fail_call (1-based, from arm()) may write only allow_bytes of its bytes.
struct write_fault_t {
  static void arm(int fail_call, std::uint32_t allow_bytes, std::uint32_t only_count = 0);
  static void disarm();
  // Writes on this handle (a pipe another thread feeds) pass uncounted until disarm().
  static void ignore(platform::native_handle_t handle);
  static int calls();
};

class scratch_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path path(const std::string& name) const { return folder_ / name; }
  // A new archive in the scratch folder, in place of one of that name; fails the test when it cannot be
  // created.
  zip_handle_t* create(const std::string& name = "a.zip");
  // Closes and reads the layout back; fails the test on a layout error.
  archive_layout_t close_and_read(zip_handle_t* handle, const std::string& name = "a.zip");

  fs::path folder_;
};

// Adds a memory entry from bytes.
zip_result_t add_memory(zip_handle_t* handle, const std::wstring& name, const bytes_t& bytes);

}  // namespace zip_test
