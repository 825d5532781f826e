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
  return upload::run_in(wide(folder_), all);
}

fs::path tool_folder_test::install_executable() {
  if (tool_.empty()) {
    // TOOL_FROM_TESTS: the built tool's path from the folder of a test binary (tests/<area>/ in the build).
    const fs::path built = fs::path(platform::module_folder()) / fs::path(TOOL_FROM_TESTS);
    tool_ = folder_ / built.filename();
    fs::copy_file(built, tool_, fs::copy_options::overwrite_existing);
  }
  return tool_;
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
