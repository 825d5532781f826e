// Files: the few operations the archive writer, the run and its log need, over a handle that has one owner.
// On Windows a handle is a Win32 HANDLE; on Linux it is a file descriptor. Both travel as native_handle_t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ticks.h"

namespace platform {

using native_handle_t = std::intptr_t;
inline constexpr native_handle_t invalid_handle = -1;

// Closes the handle it holds when destroyed; never copied.
class file_t {
 public:
  file_t() = default;
  explicit file_t(native_handle_t handle) : handle_(handle) {}
  ~file_t() { close(); }
  file_t(file_t&& other) noexcept : handle_(other.release()) {}
  file_t& operator=(file_t&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  file_t(const file_t&) = delete;
  file_t& operator=(const file_t&) = delete;

  bool valid() const { return handle_ != invalid_handle; }
  native_handle_t get() const { return handle_; }
  native_handle_t release() {
    native_handle_t h = handle_;
    handle_ = invalid_handle;
    return h;
  }
  void close();

 private:
  native_handle_t handle_ = invalid_handle;
};

// Creates a new file for writing only; fails when anything already has that name (a file, a folder, or a
// link, dangling or not), so nothing is ever written through a link planted there (CREATE_NEW on Windows,
// O_CREAT | O_EXCL on Linux, where the file is readable by its owner only). Nobody else may open or remove it
// while it is held (share mode 0 on Windows; an exclusive advisory lock on Linux, which our own opens and
// removals honour, so a second run fails the same way).
file_t create_exclusive_for_write(const std::wstring& path);

// Creates a new file for reading and writing that goes away when its handle is closed, for scratch data that
// must not outlive the process: under the same rules as create_exclusive_for_write (it fails when anything
// already has that name, and nobody else may open it), removed at once on Linux (the open descriptor keeps
// its data; O_CREAT | O_EXCL, readable by its owner only), delete-on-close on Windows
// (FILE_FLAG_DELETE_ON_CLOSE, which the system honours also when the process ends without closing it).
file_t create_temporary(const std::wstring& path);

// Opens an existing file for reading while others may read it but not write it (a file that another handle
// holds open for writing cannot be opened on Windows).
file_t open_for_read_share_read(const std::wstring& path);

// Opens an existing file for reading while others may go on reading and writing it.
file_t open_for_read_share_all(const std::wstring& path);
// The same, with the size the open file has in *size (-1 when it cannot be told): on Linux the open already
// asks the file what it is, and this saves asking again.
file_t open_for_read_share_all(const std::wstring& path, std::int64_t* size);

// The same, but only when the name is a regular file itself: never through a link or reparse point.
file_t open_regular_for_read_share_all(const std::wstring& path);

// Writes count bytes; returns how many the system reports written, 0 when nothing was written.
std::uint32_t write_file(native_handle_t handle, const void* data, std::uint32_t count);

// Writes count bytes at offset bytes from the start of the file and leaves the file position where it was
// (pwrite on Linux; on Windows a WriteFile at an OVERLAPPED offset, which moves a synchronous handle's
// position, put back afterwards). Returns how many bytes were written, as write_file.
std::uint32_t write_file_at(native_handle_t handle, std::uint64_t offset, const void* data,
                            std::uint32_t count);

// The whole file, byte for byte, read while others may go on reading and writing it. Exactly the bytes read
// come back: a file that shrank since its size was taken is not padded. False, and *bytes left empty, when
// the file cannot be opened.
bool read_file_bytes(const std::wstring& path, std::vector<unsigned char>* bytes);

// Reads up to count bytes. False when the call fails; *got is then 0. At the end of the file, or of a pipe
// whose writing end is closed, *got is 0 and the result true.
bool read_file(native_handle_t handle, void* buffer, std::uint32_t count, std::uint32_t* got);

// Moves the file position to offset bytes from the start.
bool seek_from_start(native_handle_t handle, std::int64_t offset);

// The same for an unsigned 32-bit offset, as the archive writer keeps its positions (SetFilePointer on
// Windows, with a zero high part so that offsets of 2 GiB and more stay positive).
bool seek_from_start_u32(native_handle_t handle, std::uint32_t offset);

// Size in bytes of an open file, or -1 when it cannot be told.
std::int64_t file_size(native_handle_t handle);

// The low 32 bits of an open file's size (GetFileSize on Windows); 0xFFFFFFFF when it cannot be told.
std::uint32_t file_size_low32(native_handle_t handle);

// A disk file (FILE_TYPE_DISK), or anything else: pipe, console, character device.
enum class file_type_t { disk, other };
file_type_t file_type(native_handle_t handle);

// What GetFileInformationByHandle tells of an open disk file. Attribute bits are those of attributes.h; the
// Linux side derives them from the file's mode, as path_attributes does (folder.h).
struct file_information_t {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  file_time_t creation = 0;
  file_time_t last_access = 0;
  file_time_t last_write = 0;
};
bool file_information(native_handle_t handle, file_information_t* info);

// Which file an open handle refers to (device and inode on Linux; volume serial number and file index on
// Windows), and how many names the file has.
struct file_identity_t {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint32_t links = 0;
  bool same_file(const file_identity_t& other) const {
    return volume == other.volume && index == other.index;
  }
};
bool file_identity(native_handle_t handle, file_identity_t* out);

// Removes a file, or an empty folder, of that name. A file held by create_exclusive_for_write is not removed.
enum class remove_result_t { removed, absent, failed };
remove_result_t remove_path(const std::wstring& path);

// Appends bytes at the end of the file, creating it when missing, sharing it for reading and writing with
// other processes. False when the file cannot be opened or the write is short; the folder is never created.
// Only a regular file is written: a name that is a link or reparse point (dangling or not), a folder or a
// device is left alone and false returned.
bool append_to_file(const std::wstring& path, const std::string& bytes);

}  // namespace platform
