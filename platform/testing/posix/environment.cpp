/*
 * Sets a variable with setenv, replacing any earlier value, or removes it through unsetenv when
 * the value is empty; names and values pass through to_native.
 */
#include "platform/testing/environment.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform {

void set_environment_value(const std::wstring& name, const std::wstring& value) {
  if (value.empty()) {
    ::unsetenv(to_native(name).c_str());
  } else {
    ::setenv(to_native(name).c_str(), to_native(value).c_str(), 1);
  }
}

}  // namespace platform
