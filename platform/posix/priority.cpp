// Background priority on Linux: the idle scheduling policy and nice 19 for the processor, the idle class for
// the disk.
#include "platform/priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// I/O priorities (ioprio_set has no C library wrapper): the class sits above a 13-bit level; the idle class
// gets disk time only when no other process wants it, and an unprivileged process may choose it.
constexpr int io_priority_who_process = 1;
constexpr int io_priority_class_shift = 13;
constexpr int io_priority_class_idle = 3;

constexpr int lowest_nice = 19;

}  // namespace

bool enter_background_mode() {
  // All three apply to the calling thread and are inherited by the threads it starts later. Nice 19 alone
  // still gives the tool a full time slice whenever it runs, so a game waking for its next frame waits for
  // that slice to end; a thread under the idle policy is preempted as soon as any ordinary thread wakes, and
  // an unprivileged process may enter that policy (only leaving it needs a right). The nice value is set
  // too: it is what tools show and what governs the process should the policy be refused.
  const bool cpu = ::setpriority(PRIO_PROCESS, 0, lowest_nice) == 0;
  const sched_param no_static_priority{};
  const bool idle_policy = ::sched_setscheduler(0, SCHED_IDLE, &no_static_priority) == 0;
  const bool io = ::syscall(SYS_ioprio_set, io_priority_who_process, 0,
                            io_priority_class_idle << io_priority_class_shift) == 0;
  return cpu && idle_policy && io;
}

}  // namespace platform
