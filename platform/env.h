// Environment variables.
#pragma once

#include <string>

namespace platform {

// The value of an environment variable; empty when it is not set.
std::wstring environment_value(const std::wstring& name);

}  // namespace platform

namespace platform {

// Sets (or, with an empty value, removes) an environment variable of this process; children inherit it.
void set_environment_value(const std::wstring& name, const std::wstring& value);

}  // namespace platform
