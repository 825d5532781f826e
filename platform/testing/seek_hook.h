// Test support: seeks that fail without a failing disk.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace platform {

// While a hook is set, seek_from_start asks it first and fails, leaving the position alone, when it answers
// true. Null removes the hook.
using seek_hook_t = bool (*)(native_handle_t handle, std::int64_t offset);
void set_seek_hook(seek_hook_t hook);

}  // namespace platform
