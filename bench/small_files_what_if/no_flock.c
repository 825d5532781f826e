/* Preloaded into log_upload by bench/small_files_what_if/run: flock reports success and does nothing, so a
   run shows what the shared lock taken on every file it opens for reading costs. Only for measuring; the
   archive comes out the same. */
#include <sys/file.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  return 0;
}
