#include "platform/env.h"

#include <windows.h>

#include <vector>

namespace platform {

std::wstring environment_value(const std::wstring& name) {
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> buffer(size);
  DWORD n = GetEnvironmentVariableW(name.c_str(), buffer.data(), size);
  if (n == 0 || n >= size) return std::wstring();
  return std::wstring(buffer.data(), n);
}

}  // namespace platform

#include <stdlib.h>

namespace platform {

void set_environment_value(const std::wstring& name, const std::wstring& value) {
  SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  // The C run-time keeps its own copy, which TZ is read from.
  _wputenv_s(name.c_str(), value.c_str());
}

}  // namespace platform
