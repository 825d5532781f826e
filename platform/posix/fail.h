// The failure return of the Linux stand-ins for Win32 calls: the reason goes into the thread's last error, as
// the system does on Windows, and the call reports false.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace platform {

inline bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

}  // namespace platform
