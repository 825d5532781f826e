// Test support: setting this process's environment, which the programs it starts inherit.
#pragma once

#include <string>

namespace platform {

// Sets (or, with an empty value, removes) an environment variable of this process; children inherit it.
void set_environment_value(const std::wstring& name, const std::wstring& value);

}  // namespace platform
