/* Preloaded into log_upload by bench/impact for the "before" figures: setpriority, sched_setscheduler and the
   ioprio_set system call report success and change nothing, so the tool runs at the priority it was started
   with, as it did before it put itself in the background. Every other system call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/syscall.h>

int setpriority(int which, unsigned who, int priority) {
  (void)which;
  (void)who;
  (void)priority;
  return 0;
}

int sched_setscheduler(pid_t pid, int policy, const struct sched_param* param) {
  (void)pid;
  (void)policy;
  (void)param;
  return 0;
}

long syscall(long number, ...) {
  static long (*next)(long, ...);
  long a[6];
  va_list args;
  int i;
  va_start(args, number);
  for (i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (number == SYS_ioprio_set) return 0;
  if (!next) next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
