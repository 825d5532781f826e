// What the tests run on: Windows or Linux, and Wine, where it is known to differ from Windows.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// True inside Wine (its ntdll exports wine_get_version); false on Windows and Linux.
bool running_under_wine();

// The host (Linux) path of a path, from Wine's own export; empty outside Wine.
std::wstring host_path(const std::filesystem::path& path);

// True when the tests run as a Windows program (on Windows or under Wine), for the tests whose files or
// names exist on one system only.
bool host_is_windows();

}  // namespace test_support
