// The process's own memory.
#pragma once

namespace platform {

// Hands memory that the program has freed back to the system where the allocator keeps it for reuse, so a
// large block that follows does not add to what an earlier phase left resident.
void release_free_memory();

}  // namespace platform
