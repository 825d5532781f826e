// The seam in read_file: the test library (platform/testing/read_hook.h) sets a hook here to make reads fail
// and show what the callers do when the system reports an error part-way through a file. The tool itself
// never sets it.
#pragma once

#include "platform/file.h"

namespace platform::read_seam {

// True when the next read of handle is to fail.
using refuse_t = bool (*)(native_handle_t handle);

// Null unless a test has set one.
extern refuse_t refuse;

inline bool refused(native_handle_t handle) {
  return refuse != nullptr && refuse(handle);
}

}  // namespace platform::read_seam
