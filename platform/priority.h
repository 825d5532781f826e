// The process's share of the processor and the disk.
#pragma once

namespace platform {

// Puts this process in the background: the lowest CPU priority and idle I/O priority (on Windows the
// background processing mode, which lowers memory priority too), so that the program in the foreground keeps
// the processor and the disk. Threads started afterwards inherit it. Returns false when the system refuses
// any part of it; what was refused stays as it was, and the process carries on either way.
bool enter_background_mode();

}  // namespace platform
