/*
 * Reads an environment variable through getenv, converting name and value between wide and native
 * text; an unset variable gives an empty string.
 */
#include "platform/env.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform {

std::wstring environment_value(const std::wstring& name) {
  const char* value = std::getenv(to_native(name).c_str());
  return value == nullptr ? std::wstring() : from_native(value);
}

}  // namespace platform
