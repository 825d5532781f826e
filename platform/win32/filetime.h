// A FILETIME's two halves as one count of ticks since 1601.
#pragma once

#include <windows.h>

#include "platform/ticks.h"

namespace platform {

inline file_time_t file_time_of(const FILETIME& ft) {
  return (static_cast<file_time_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace platform
