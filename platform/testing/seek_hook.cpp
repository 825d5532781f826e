/*
 * Installs the given hook in the seek seam, or clears it with null.
 */
#include "platform/testing/seek_hook.h"

#include "platform/seek_seam.h"

namespace platform {

void set_seek_hook(seek_hook_t hook) {
  seek_seam::refuse = hook;
}

}  // namespace platform
