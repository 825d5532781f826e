/*
 * Test helpers for the writer tests: a write hook that lets one counted write call through only in
 * part, whole-file reads and writes, seeded byte noise, file time setting and a scratch folder per
 * test. The hook's state lives in file-level variables: arm() resets the counter and installs
 * fault_hook, every write then passes through it, calls() reads the count, and disarm() removes
 * the hook. TearDown disarms before removing the folder, so a test that stops early leaves no hook
 * behind for the next one.
 */
#include "tests/zip/zip_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/testing/write_hook.h"

namespace zip_test {

namespace {
int fault_calls = 0;
int fault_at = 0;
std::uint32_t fault_allow = 0;
std::uint32_t fault_only = 0;
platform::native_handle_t fault_ignored = platform::invalid_handle;

// Returns how many of count bytes the write may take. A write on the ignored handle, or one whose
// size differs from a nonzero fault_only, passes whole and uncounted. Every other write is
// counted, and only the one numbered fault_at is cut to fault_allow. Example: arm(2, 100, 16384)
// lets the first 16384-byte write through whole and the second one only 100 bytes, while writes of
// other sizes never move the count.
std::uint32_t fault_hook(platform::native_handle_t handle, std::uint32_t count) {
  if (handle == fault_ignored) return count;
  if (fault_only != 0 && count != fault_only) return count;
  ++fault_calls;
  return fault_calls == fault_at ? fault_allow : count;
}
}  // namespace

void write_fault_t::arm(int fail_call, std::uint32_t allow_bytes, std::uint32_t only_count) {
  fault_calls = 0;
  fault_only = only_count;
  fault_at = fail_call;
  fault_allow = allow_bytes;
  platform::set_write_hook(fault_hook);
}

void write_fault_t::disarm() {
  platform::set_write_hook(nullptr);
  // Dropping the ignored handle here means each ignore() lasts for one armed stretch only.
  fault_ignored = platform::invalid_handle;
}

void write_fault_t::ignore(platform::native_handle_t handle) {
  fault_ignored = handle;
}

int write_fault_t::calls() {
  return fault_calls;
}

bytes_t read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, const bytes_t& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bytes_t bytes_of(const std::string& text) {
  return bytes_t(text.begin(), text.end());
}

bytes_t noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  bytes_t out(count);
  // Each byte is one of the 16 letters 'a' to 'p', so about four bits in eight carry information,
  // and the same seed gives the same bytes.
  for (auto& b : out) b = static_cast<unsigned char>(gen() % 16 + 'a');  // some redundancy, not much
  return out;
}

void set_mtime(const fs::path& path, std::int64_t unix_time) {
  // The file clock and the system clock differ by whole seconds; rounding their measured difference keeps
  // the time set free of fractions, which a system might round either way (before 1970 in particular).
  using namespace std::chrono;
  using file_clock = fs::file_time_type::clock;
  // The offset is measured from two separate now() calls, so it is a whole number of seconds plus
  // a small drift, which the rounding removes.
  const auto offset = file_clock::now().time_since_epoch() -
                      duration_cast<file_clock::duration>(system_clock::now().time_since_epoch());
  const auto whole = round<seconds>(offset);
  fs::last_write_time(path,
                      fs::file_time_type(duration_cast<file_clock::duration>(seconds(unix_time) + whole)));
}

void scratch_test::SetUp() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The random number and the process-wide counter keep folders apart between processes and
  // between repeated runs of one test name.
  folder_ = fs::temp_directory_path() /
            ("zip_test_" + std::to_string(rd()) + "_" + std::to_string(counter++) + "_" + info->name());
  fs::create_directories(folder_);
}

void scratch_test::TearDown() {
  write_fault_t::disarm();
  std::error_code ec;
  // Read-only fixtures would block the removal on Windows.
  for (auto& entry : fs::recursive_directory_iterator(folder_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  // Errors go to ec and are ignored, so a folder that cannot be removed never fails the test.
  fs::remove_all(folder_, ec);
}

zip_handle_t* scratch_test::create(const std::string& name) {
  // The writer makes only new files: an archive of an earlier row goes first.
  std::error_code ignored;
  fs::remove(path(name), ignored);
  zip_handle_t* handle = zip_create(path(name).wstring());
  EXPECT_NE(handle, nullptr) << "zip_create " << path(name);
  return handle;
}

archive_layout_t scratch_test::close_and_read(zip_handle_t* handle, const std::string& name) {
  EXPECT_EQ(zip_close(handle), ZIP_OK);
  archive_layout_t layout;
  const std::string error = read_layout(read_all(path(name)), &layout);
  EXPECT_EQ(error, "");
  return layout;
}

zip_result_t add_memory(zip_handle_t* handle, const std::wstring& name, const bytes_t& bytes) {
  return zip_add(handle, name, bytes.data(), static_cast<std::uint32_t>(bytes.size()), ZIP_SOURCE_MEMORY);
}

}  // namespace zip_test
