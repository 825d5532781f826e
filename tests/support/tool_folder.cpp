/*
 * Backs the fixture that gives each test a temporary install folder. It saves UPLOAD_HOST and TZ
 * at construction and writes them back in TearDown. It runs the tool either in process through
 * upload::run_in on the current folder, or as a copy of the built executable started as a process.
 * The copy's path is cached in tool_ and made on first use; move_to and choose_executable clear
 * it, so the next install copies again into the new folder or under the new name.
 */
#include "tests/support/tool_folder.h"

#include "platform/env.h"
#include "platform/module.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "tests/support/files.h"
#include "upload/run.h"

namespace test_support {

tool_folder_test::tool_folder_test(temp_folder_t::contents_t contents)
    : temp_(contents),
      folder_(temp_.path()),
      tool_name_(tool_name()),
      host_before_(platform::environment_value(L"UPLOAD_HOST")),
      zone_before_(platform::environment_value(L"TZ")) {}

void tool_folder_test::TearDown() {
  platform::set_environment_value(L"UPLOAD_HOST", host_before_);
  platform::set_environment_value(L"TZ", zone_before_);
}

void tool_folder_test::move_to(const fs::path& folder) {
  fs::create_directories(folder);
  folder_ = folder;
  tool_.clear();
}

int tool_folder_test::run(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> all{L"log_upload"};
  all.insert(all.end(), args.begin(), args.end());
  // The program name goes first so that args line up as they would after argv[0].
  return upload::run_in(wide(folder_), all);
}

std::wstring tool_name() {
  const std::wstring chosen = platform::environment_value(L"LOG_UPLOAD_TOOL");
  // An unset or empty LOG_UPLOAD_TOOL falls back to the build's TOOL_NAME.
  return chosen.empty() ? TOOL_NAME : chosen;
}

fs::path built_tool(const std::wstring& name) {
  // TOOL_FOLDER_FROM_TESTS: the built tool's folder from the folder of a test binary (tests/<area>/).
  return fs::path(platform::module_folder()) / fs::path(TOOL_FOLDER_FROM_TESTS) / fs::path(name);
}

fs::path tool_folder_test::install_executable() {
  if (tool_.empty()) {
    const fs::path built = built_tool(tool_name_);
    tool_ = folder_ / built.filename();
    fs::copy_file(built, tool_, fs::copy_options::overwrite_existing);
  }
  return tool_;
}

void tool_folder_test::choose_executable(const std::wstring& name) {
  tool_name_ = name;
  tool_.clear();
}

int tool_folder_test::run_executable(const std::vector<std::wstring>& args) {
  return platform::run_process(wide(install_executable()), args);
}

void tool_folder_test::point_at(std::uint16_t port) {
  set_host(L"127.0.0.1:" + std::to_wstring(port));
}

void tool_folder_test::set_host(const std::wstring& host) {
  platform::set_environment_value(L"UPLOAD_HOST", host);
}

std::string tool_folder_test::run_log() const {
  return read_file(run_log_path());
}

}  // namespace test_support
