// Test support: a pipe, a file that is no disk file, to hand to the archive writer.
#pragma once

#include "platform/file.h"

namespace platform {

// An anonymous pipe: bytes written to write_end come out of read_end (CreatePipe on Windows, pipe on Linux).
bool create_pipe(file_t* read_end, file_t* write_end);

}  // namespace platform
