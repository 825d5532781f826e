// Files on Windows: kernel32 handles.
#include "platform/file.h"

#include <windows.h>

#include "platform/read_seam.h"
#include "platform/seek_seam.h"
#include "platform/win32/filetime.h"
#include "platform/write_seam.h"

namespace platform {
namespace {

HANDLE handle_of(native_handle_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

file_t wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return file_t();
  return file_t(reinterpret_cast<native_handle_t>(h));
}

file_t open_existing_for_read(const std::wstring& path, DWORD share, DWORD flags = 0) {
  return wrap(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link or junction is the handle's own file: it shows the reparse
// point attribute and is no regular file.
bool is_regular_disk_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

void file_t::close() {
  if (handle_ != invalid_handle) {
    CloseHandle(handle_of(handle_));
    handle_ = invalid_handle;
  }
}

file_t create_exclusive_for_write(const std::wstring& path) {
  return wrap(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

file_t create_temporary(const std::wstring& path) {
  return wrap(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

file_t open_for_read_share_read(const std::wstring& path) {
  return open_existing_for_read(path, FILE_SHARE_READ);
}

file_t open_for_read_share_all(const std::wstring& path) {
  return open_existing_for_read(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

file_t open_for_read_share_all(const std::wstring& path, std::int64_t* size) {
  file_t file = open_for_read_share_all(path);
  *size = file.valid() ? file_size(file.get()) : -1;
  return file;
}

file_t open_regular_for_read_share_all(const std::wstring& path) {
  file_t file =
      open_existing_for_read(path, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file.valid() && !is_regular_disk_file(handle_of(file.get()))) return file_t();
  return file;
}

std::uint32_t write_file(native_handle_t handle, const void* data, std::uint32_t count) {
  count = write_seam::allowed(handle, count);
  DWORD written = 0;
  if (!WriteFile(handle_of(handle), data, count, &written, nullptr)) return 0;
  return written;
}

std::uint32_t write_file_at(native_handle_t handle, std::uint64_t offset, const void* data,
                            std::uint32_t count) {
  count = write_seam::allowed(handle, count);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handle_of(handle), zero, &position, FILE_CURRENT)) return 0;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  const BOOL ok = WriteFile(handle_of(handle), data, count, &written, &at);
  SetFilePointerEx(handle_of(handle), position, nullptr, FILE_BEGIN);
  return ok ? written : 0;
}

bool read_file(native_handle_t handle, void* buffer, std::uint32_t count, std::uint32_t* got) {
  if (read_seam::refused(handle)) {
    *got = 0;
    SetLastError(ERROR_READ_FAULT);
    return false;
  }
  DWORD n = 0;
  BOOL ok = ReadFile(handle_of(handle), buffer, count, &n, nullptr);
  *got = ok ? n : 0;
  // A pipe whose writing end has been closed reports its end as ERROR_BROKEN_PIPE: that is the end of its
  // data, as a read of 0 is for a file, not a failure.
  if (!ok && GetLastError() == ERROR_BROKEN_PIPE) return true;
  return ok != FALSE;
}

bool seek_from_start(native_handle_t handle, std::int64_t offset) {
  if (seek_seam::refused(handle, offset)) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(handle_of(handle), distance, nullptr, FILE_BEGIN) != FALSE;
}

bool seek_from_start_u32(native_handle_t handle, std::uint32_t offset) {
  LONG high = 0;
  DWORD low = SetFilePointer(handle_of(handle), static_cast<LONG>(offset), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

std::uint32_t file_size_low32(native_handle_t handle) {
  return GetFileSize(handle_of(handle), nullptr);
}

std::int64_t file_size(native_handle_t handle) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(handle), &size)) return -1;
  return size.QuadPart;
}

file_type_t file_type(native_handle_t handle) {
  return GetFileType(handle_of(handle)) == FILE_TYPE_DISK ? file_type_t::disk : file_type_t::other;
}

bool file_information(native_handle_t handle, file_information_t* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle_of(handle), &data)) return false;
  info->attributes = data.dwFileAttributes;
  info->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->creation = file_time_of(data.ftCreationTime);
  info->last_access = file_time_of(data.ftLastAccessTime);
  info->last_write = file_time_of(data.ftLastWriteTime);
  return true;
}

bool file_identity(native_handle_t handle, file_identity_t* out) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle_of(handle), &data)) return false;
  out->volume = data.dwVolumeSerialNumber;
  out->index = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  out->links = data.nNumberOfLinks;
  return true;
}

remove_result_t remove_path(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return remove_result_t::absent;
  BOOL ok =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return ok ? remove_result_t::removed : remove_result_t::failed;
}

bool append_to_file(const std::wstring& path, const std::string& bytes) {
  // Append-only access: every write lands at the end of the file, whoever else writes to it. A link is opened
  // as itself (FILE_FLAG_OPEN_REPARSE_POINT) and then refused as no regular file. The file is created only
  // where no name exists (CREATE_NEW, after OPEN_EXISTING found none): a dangling link also counts as a
  // name, so nothing is created at its target (Wine shows host links as plain files and would otherwise
  // create the target through OPEN_ALWAYS).
  auto open = [&](DWORD disposition) {
    return wrap(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  file_t file = open(OPEN_EXISTING);
  if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = open(CREATE_NEW);
    if (!file.valid() && GetLastError() == ERROR_FILE_EXISTS) file = open(OPEN_EXISTING);  // made meanwhile
  }
  if (!file.valid() || !is_regular_disk_file(handle_of(file.get()))) return false;
  return write_file(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size();
}

}  // namespace platform
