// Files on Linux: file descriptors with POSIX calls. There are no share modes; advisory locks stand in for
// them among our own processes: a writer holds an exclusive lock, readers a shared one, and removal needs the
// exclusive lock, so that two runs can never write into, remove or read back each other's archive.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/at_folder.h"
#include "platform/posix/clock_ticks.h"
#include "platform/posix/mode_attributes.h"
#include "platform/read_seam.h"
#include "platform/seek_seam.h"
#include "platform/text.h"
#include "platform/write_seam.h"

namespace platform {
namespace {

int fd_of(native_handle_t handle) {
  return static_cast<int>(handle);
}

file_t open_for_read(const std::wstring& path, int extra_flags = 0, std::int64_t* size = nullptr) {
  return open_for_read_at(AT_FDCWD, to_native(path), extra_flags, size);
}

}  // namespace

// Opening a FIFO for reading would wait for a writer; open without waiting, then read normally. A file that
// one of our writers holds (create_exclusive_for_write) is refused, as Windows refuses a file held with share
// mode 0: the shared lock, kept while the file is open, cannot be had then. Reads of a regular file never
// wait, with or without O_NONBLOCK, so only other kinds of file have the flag taken off again.
file_t open_for_read_at(int at, const std::string& native, int extra_flags, std::int64_t* size,
                        int* open_errno) {
  int fd = ::openat(at, native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (open_errno != nullptr) *open_errno = fd < 0 ? errno : 0;
  if (fd < 0) return file_t();
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return file_t();
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return file_t();
  }
  if (!S_ISREG(st.st_mode)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (size != nullptr) *size = static_cast<std::int64_t>(st.st_size);
  return file_t(fd);
}

void file_t::close() {
  if (handle_ != invalid_handle) {
    ::close(fd_of(handle_));
    handle_ = invalid_handle;
  }
}

namespace {

// Whether the name still leads to the file that fd has open; a lock taken on a file that has been removed
// (or replaced) meanwhile guards nothing under that name.
bool names_open_file(const std::string& native, int fd) {
  struct stat by_name;
  struct stat by_fd;
  return ::stat(native.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

}  // namespace

file_t create_exclusive_for_write(const std::wstring& path) {
  // O_EXCL refuses any existing name, a link included (even a dangling one), so the file is always one this
  // call made. Between the create and the lock a second run could remove it (it takes the lock first): the
  // name must still lead to the locked file.
  const std::string native = to_native(path);
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return file_t();
  file_t file(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return file_t();
  if (!names_open_file(native, fd)) return file_t();
  return file;
}

file_t create_temporary(const std::wstring& path) {
  // Nobody can open the file once its name is gone. Should the removal fail, the call fails: a file that
  // would outlive the process is no temporary.
  const std::string native = to_native(path);
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return file_t();
  file_t file(fd);
  if (::unlink(native.c_str()) != 0) return file_t();
  return file;
}

file_t open_for_read_share_read(const std::wstring& path) {
  return open_for_read(path);
}

file_t open_for_read_share_all(const std::wstring& path) {
  return open_for_read(path);
}

file_t open_for_read_share_all(const std::wstring& path, std::int64_t* size) {
  *size = -1;
  return open_for_read(path, 0, size);
}

file_t open_regular_for_read_share_all(const std::wstring& path) {
  file_t file = open_for_read(path, O_NOFOLLOW);
  struct stat st;
  if (file.valid() && (::fstat(fd_of(file.get()), &st) != 0 || !S_ISREG(st.st_mode))) return file_t();
  return file;
}

std::uint32_t write_file(native_handle_t handle, const void* data, std::uint32_t count) {
  count = write_seam::allowed(handle, count);
  const char* p = static_cast<const char*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_of(handle), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

std::uint32_t write_file_at(native_handle_t handle, std::uint64_t offset, const void* data,
                            std::uint32_t count) {
  count = write_seam::allowed(handle, count);
  const char* p = static_cast<const char*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_of(handle), p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

bool read_file(native_handle_t handle, void* buffer, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (read_seam::refused(handle)) {
    errno = EIO;
    return false;
  }
  for (;;) {
    ssize_t n = ::read(fd_of(handle), buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *got = static_cast<std::uint32_t>(n);
    return true;
  }
}

bool seek_from_start(native_handle_t handle, std::int64_t offset) {
  if (seek_seam::refused(handle, offset)) return false;
  return ::lseek(fd_of(handle), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool seek_from_start_u32(native_handle_t handle, std::uint32_t offset) {
  return seek_from_start(handle, static_cast<std::int64_t>(offset));
}

std::uint32_t file_size_low32(native_handle_t handle) {
  std::int64_t size = file_size(handle);
  return size < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

std::int64_t file_size(native_handle_t handle) {
  struct stat st;
  if (::fstat(fd_of(handle), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

file_type_t file_type(native_handle_t handle) {
  struct stat st;
  if (::fstat(fd_of(handle), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return file_type_t::disk;
  return file_type_t::other;
}

namespace {
file_time_t to_file_time(const struct timespec& ts) {
  return static_cast<file_time_t>(ticks_since_1970(ts) + ticks_1601_to_1970);
}
}  // namespace

bool file_information(native_handle_t handle, file_information_t* info) {
  struct stat st;
  if (::fstat(fd_of(handle), &st) != 0) return false;
  info->attributes = attributes_of_mode(st.st_mode);
  info->size = static_cast<std::uint64_t>(st.st_size);
  // Linux keeps no creation time in struct stat; the status-change time stands in for it.
  info->creation = to_file_time(st.st_ctim);
  info->last_access = to_file_time(st.st_atim);
  info->last_write = to_file_time(st.st_mtim);
  return true;
}

bool file_identity(native_handle_t handle, file_identity_t* out) {
  struct stat st;
  if (::fstat(fd_of(handle), &st) != 0) return false;
  out->volume = static_cast<std::uint64_t>(st.st_dev);
  out->index = static_cast<std::uint64_t>(st.st_ino);
  out->links = static_cast<std::uint32_t>(st.st_nlink);
  return true;
}

remove_result_t remove_path(const std::wstring& path) {
  std::string native = to_native(path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return remove_result_t::absent;
  if (S_ISDIR(st.st_mode))
    return ::rmdir(native.c_str()) == 0 ? remove_result_t::removed : remove_result_t::failed;
  if (S_ISREG(st.st_mode)) {
    // Unlinking succeeds even while another process writes the file; Windows refuses to delete a file held
    // with share mode 0. Mirror that for files our writers hold: the file is removed only under its exclusive
    // lock, and only when the name still leads to the file that was locked.
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) {
      file_t file(fd);
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(native, fd)) return remove_result_t::failed;
      return ::unlink(native.c_str()) == 0 ? remove_result_t::removed : remove_result_t::failed;
    }
  }
  return ::unlink(native.c_str()) == 0 ? remove_result_t::removed : remove_result_t::failed;
}

bool append_to_file(const std::wstring& path, const std::string& bytes) {
  // O_NOFOLLOW: a link of that name, dangling or not, fails the open instead of leading the write elsewhere.
  int fd = ::open(to_native(path).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  file_t file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return write_file(fd, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size();
}

}  // namespace platform
