// The running executable.
#pragma once

#include <string>

namespace platform {

// The folder that holds the running executable, ending in the path separator. The whole path is kept,
// however long it is.
std::wstring module_folder();

}  // namespace platform
