// The tool's install folder in a temporary folder, a run in it, and what the run left there. Most tests run
// the tool in process, on that folder (upload::run_in); the few that need the process itself (its exit code,
// its priority, a limit set on it, the folder it finds for itself) start the built executable, copied into
// the folder as a caller installs it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace test_support {

// The file name of the executable the tests install: log_upload[.exe], or what the environment variable
// LOG_UPLOAD_TOOL names (the suites run again that way for the Windows build's window-free twin).
std::wstring tool_name();
// The built executable of that name in the build's tool folder.
std::filesystem::path built_tool(const std::wstring& name);

class tool_folder_test : public ::testing::Test {
 protected:
  explicit tool_folder_test(temp_folder_t::contents_t contents = temp_folder_t::contents_t::plain);
  // The environment the runs read (UPLOAD_HOST, TZ) back as it was before the test.
  void TearDown() override;

  const std::filesystem::path& folder() const { return folder_; }
  // Makes folder the install folder from here on (created when missing).
  void move_to(const std::filesystem::path& folder);

  // One run with args after the program name: in process, or as the installed executable.
  int run(const std::vector<std::wstring>& args);
  int run_executable(const std::vector<std::wstring>& args);
  // The executable copied into the folder (copied on the first call); its path.
  std::filesystem::path install_executable();
  // Installs the built executable of that file name from here on instead of tool_name().
  void choose_executable(const std::wstring& name);

  // UPLOAD_HOST for the runs: a server on 127.0.0.1, or any text.
  void point_at(std::uint16_t port);
  void set_host(const std::wstring& host);

  std::filesystem::path run_log_path() const { return folder_ / "log" / "upload_log.log"; }
  std::string run_log() const;
  std::filesystem::path archive_path() const { return folder_ / "logs.zip"; }

  temp_folder_t temp_;

 private:
  std::filesystem::path folder_;
  std::filesystem::path tool_;
  std::wstring tool_name_;
  std::wstring host_before_;
  std::wstring zone_before_;
};

// A port where nothing listens, as text for UPLOAD_HOST: an upload there fails at once.
inline constexpr wchar_t nowhere_host[] = L"127.0.0.1:1";

}  // namespace test_support
