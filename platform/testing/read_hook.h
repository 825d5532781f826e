// Test support: reads that fail without a failing disk.
#pragma once

#include "platform/file.h"

namespace platform {

// While a hook is set, read_file asks it first and fails, reading nothing, when it answers true. Null removes
// the hook.
using read_hook_t = bool (*)(native_handle_t handle);
void set_read_hook(read_hook_t hook);

}  // namespace platform
