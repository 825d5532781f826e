/* Preloaded into log_upload by bench/small_files_what_if/run: the writes to the archive (the open file whose
   name ends in logs.zip) are gathered into 64 KiB and go out when it is full, before a positioned write or a
   sync of that file, and when it is closed. A run then shows what the one write a small entry costs against
   a buffered writer's few. Only for measuring: a failed write is not reported to the caller. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int archive_fd = -2; /* -2: not seen yet; -3: closed */
static char pending[65536];
static size_t pending_bytes;
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static int (*real_close)(int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

static void find_real(void) {
  if (real_write) return;
  real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  real_pwrite = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
}

static int names_archive(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 8) return 0;
  target[length] = 0;
  return strcmp(target + length - 8, "logs.zip") == 0;
}

static void send_pending(void) {
  size_t done = 0;
  while (done < pending_bytes) {
    ssize_t n = real_write(archive_fd, pending + done, pending_bytes - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  pending_bytes = 0;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  find_real();
  if (fd > 2 && archive_fd == -2 && names_archive(fd)) archive_fd = fd;
  if (fd != archive_fd) return real_write(fd, bytes, count);
  if (pending_bytes + count > sizeof pending) {
    send_pending();
    if (count > sizeof pending) return real_write(fd, bytes, count);
  }
  memcpy(pending + pending_bytes, bytes, count);
  pending_bytes += count;
  return (ssize_t)count;
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  find_real();
  if (fd == archive_fd) send_pending();
  return real_pwrite(fd, bytes, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  return pwrite64(fd, bytes, count, offset);
}

int fsync(int fd) {
  find_real();
  if (fd == archive_fd) send_pending();
  return real_fsync(fd);
}

int fdatasync(int fd) {
  find_real();
  if (fd == archive_fd) send_pending();
  return real_fdatasync(fd);
}

int close(int fd) {
  find_real();
  if (fd == archive_fd) {
    send_pending();
    archive_fd = -3;
  }
  return real_close(fd);
}
