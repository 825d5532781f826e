// The one seam in the write path: the test library (platform/testing/write_hook.h) sets a limit here to cut
// writes short and show the failure paths of a full disk without one. The tool itself never sets it, so its
// writes hand their whole count to the system.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace platform::write_seam {

// How many of count bytes a write to handle may hand to the system.
using limit_t = std::uint32_t (*)(native_handle_t handle, std::uint32_t count);

// Null unless a test has set one.
extern limit_t limit;

// count, or fewer when a limit is set and allows fewer.
inline std::uint32_t allowed(native_handle_t handle, std::uint32_t count) {
  if (limit == nullptr) return count;
  const std::uint32_t allowed_count = limit(handle, count);
  return allowed_count < count ? allowed_count : count;
}

}  // namespace platform::write_seam
