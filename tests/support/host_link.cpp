#include "tests/support/host_link.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/testing/process.h"
#include "platform/text.h"
#include "tests/support/host_system.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace test_support {

#ifdef _WIN32
namespace {

// The host path of a Windows path, from Wine's own export; empty outside Wine.
std::wstring host_path(const std::filesystem::path& path) {
  using unix_name_t = char*(CDECL*)(const WCHAR*);
  auto convert = reinterpret_cast<unix_name_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::wstring();
  char* name = convert(std::filesystem::absolute(path).wstring().c_str());
  if (name == nullptr) return std::wstring();
  std::wstring out = platform::from_native(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace
#endif

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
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
  const bool made = std::filesystem::remove(marker, ignored);
  return made;
#else
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
#endif
}

link_folder_t::link_folder_t() {
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          ("log_upload_links_" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(path_);
}

void remove_tree(const std::filesystem::path& folder) {
  std::error_code ignored;
#ifdef _WIN32
  if (running_under_wine()) {
    const std::wstring host = host_path(folder);
    if (host.empty()) return;
    platform::run_process(L"/bin/rm", {L"-rf", host});
    for (int i = 0; i < 500 && std::filesystem::exists(folder, ignored); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return;
  }
#endif
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace test_support
