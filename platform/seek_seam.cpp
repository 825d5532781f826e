/*
 * Defines the seek hook that seek_from_start consults; null until a test sets it.
 */
#include "platform/seek_seam.h"

namespace platform::seek_seam {

refuse_t refuse = nullptr;

}  // namespace platform::seek_seam
