// Environment variables.
#pragma once

#include <string>

namespace platform {

// The value of an environment variable; empty when it is not set.
std::wstring environment_value(const std::wstring& name);

}  // namespace platform
