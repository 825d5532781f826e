/*
 * Returns free heap memory held by glibc's allocator to the system, keeping no padding.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace platform
