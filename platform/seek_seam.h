// The seam in seek_from_start: the test library (platform/testing/seek_hook.h) sets a hook here to make seeks
// fail and show what the callers do when the system refuses one. The tool itself never sets it.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace platform::seek_seam {

// True when the seek of handle to offset is to fail.
using refuse_t = bool (*)(native_handle_t handle, std::int64_t offset);

// Null unless a test has set one.
extern refuse_t refuse;

inline bool refused(native_handle_t handle, std::int64_t offset) {
  return refuse != nullptr && refuse(handle, offset);
}

}  // namespace platform::seek_seam
