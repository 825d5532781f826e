/*
 * Makes a fresh, randomly named folder under the system temporary folder and removes it with
 * everything in it when the object ends. Trees marked as holding links go through remove_tree,
 * which under Wine deletes through the host.
 */
#include "tests/support/temp_folder.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/testing/process.h"
#include "tests/support/host_system.h"

namespace test_support {

namespace fs = std::filesystem;

void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  if (running_under_wine()) {
    const std::wstring host = host_path(folder);
    if (host.empty()) return;
    platform::run_process(L"/bin/rm", {L"-rf", host});
    // Wine does not wait for a host program.
    for (int i = 0; i < 500 && fs::exists(folder, ignored); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return;
  }
  fs::remove_all(folder, ignored);
}

temp_folder_t::temp_folder_t(contents_t contents) : contents_(contents) {
  std::random_device seed;
  do {
    path_ =
        fs::temp_directory_path() / ("log_upload_test_" + std::to_string(seed()) + std::to_string(seed()));
  } while (!fs::create_directory(path_));
}

temp_folder_t::~temp_folder_t() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  if (contents_ == contents_t::links) {
    remove_tree(path_);
  } else {
    fs::remove_all(path_, ignored);
  }
}

}  // namespace test_support
