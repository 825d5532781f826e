/*
 * Defines the read hook that read_file consults; null until a test sets it.
 */
#include "platform/read_seam.h"

namespace platform::read_seam {

refuse_t refuse = nullptr;

}  // namespace platform::read_seam
