/*
 * Makes an anonymous pipe with CreatePipe; its handles are not inheritable, its buffer has the
 * default size, and each end is wrapped in its own file_t.
 */
#include "platform/testing/pipe.h"

#include <windows.h>

namespace platform {

bool create_pipe(file_t* read_end, file_t* write_end) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  *read_end = file_t(reinterpret_cast<native_handle_t>(r));
  *write_end = file_t(reinterpret_cast<native_handle_t>(w));
  return true;
}

}  // namespace platform
