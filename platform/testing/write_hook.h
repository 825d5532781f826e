// Test support: cutting the tool's writes short without a failing disk.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace platform {

// While a hook is set, every write_file and write_file_at first asks it how many of its count bytes the
// system may take; only that many are written (0: nothing, and write_file reports 0). Null removes the hook.
using write_hook_t = std::uint32_t (*)(native_handle_t handle, std::uint32_t count);
void set_write_hook(write_hook_t hook);

}  // namespace platform
