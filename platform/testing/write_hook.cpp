/*
 * Installs the given hook in the write seam, or clears it with null.
 */
#include "platform/testing/write_hook.h"

#include "platform/write_seam.h"

namespace platform {

void set_write_hook(write_hook_t hook) {
  write_seam::limit = hook;
}

}  // namespace platform
