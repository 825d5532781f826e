// What the tests run on, for the few places where Wine is known to differ from Windows.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// True inside Wine (its ntdll exports wine_get_version); false on Windows and Linux.
bool running_under_wine();

// The host (Linux) path of a path, from Wine's own export; empty outside Wine.
std::wstring host_path(const std::filesystem::path& path);

}  // namespace test_support
