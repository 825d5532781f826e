#include "platform/testing/environment.h"

#include <stdlib.h>
#include <windows.h>

namespace platform {

void set_environment_value(const std::wstring& name, const std::wstring& value) {
  SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  // The C run-time keeps its own copy, which TZ is read from.
  _wputenv_s(name.c_str(), value.c_str());
}

}  // namespace platform
