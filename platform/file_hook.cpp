// The write hook of file.h, shared by both systems' write_file.
#include "platform/file.h"

namespace platform {
namespace {
write_hook_t current_hook = nullptr;
}

void set_write_hook(write_hook_t hook) {
  current_hook = hook;
}

std::uint32_t apply_write_hook(native_handle_t handle, std::uint32_t count) {
  if (current_hook == nullptr) return count;
  std::uint32_t allowed = current_hook(handle, count);
  return allowed < count ? allowed : count;
}

}  // namespace platform
