/*
 * Holds the write limit hook, null until something sets it.
 */
#include "platform/write_seam.h"

namespace platform::write_seam {

limit_t limit = nullptr;

}  // namespace platform::write_seam
