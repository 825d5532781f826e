/*
 * Installs the given hook in the read seam, or clears it with null.
 */
#include "platform/testing/read_hook.h"

#include "platform/read_seam.h"

namespace platform {

void set_read_hook(read_hook_t hook) {
  read_seam::refuse = hook;
}

}  // namespace platform
