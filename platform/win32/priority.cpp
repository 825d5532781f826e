// Background priority on Windows: the background processing mode lowers the process's CPU, I/O and memory
// priority in one call.
#include "platform/priority.h"

#include <windows.h>

namespace platform {

bool enter_background_mode() {
  return SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN) != 0;
}

}  // namespace platform
