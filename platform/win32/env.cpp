/*
 * Reads a variable in two calls: the first gives its size with the terminator, the second fills a
 * buffer of that size. An unset or empty variable gives empty text, and so does one that grew
 * between the calls.
 */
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
