/*
 * Makes the pipe with pipe2; O_CLOEXEC closes both ends in any program this process later spawns.
 */
#include "platform/testing/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool create_pipe(file_t* read_end, file_t* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end = file_t(fds[0]);
  *write_end = file_t(fds[1]);
  return true;
}

}  // namespace platform
