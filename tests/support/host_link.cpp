#include "tests/support/host_link.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/testing/process.h"
#include "tests/support/host_system.h"

namespace test_support {

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!running_under_wine()) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
  }
  const std::wstring host_target = target.is_absolute() ? host_path(target) : target.generic_wstring();
  const std::wstring host_link = host_path(link);
  if (host_target.empty() || host_link.empty()) return false;
  // Wine does not wait for a host program, so the shell leaves a marker file once the link is made.
  const std::filesystem::path marker = link.wstring() + L".made";
  platform::run_process(L"/bin/sh",
                        {L"-c", L"ln -s \"$0\" \"$1\" && : > \"$1.made\"", host_target, host_link});
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::error_code ignored;
  return std::filesystem::remove(marker, ignored);
}

}  // namespace test_support
