// Attributes and identities of paths on Windows.
#include "platform/folder.h"

#include <windows.h>

#include "platform/win32/filetime.h"

namespace platform {

bool path_attributes(const std::wstring& path, path_attributes_t* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  out->attributes = data.dwFileAttributes;
  out->last_write =
      ticks_since_1970_t(static_cast<std::int64_t>(file_time_of(data.ftLastWriteTime)) - ticks_1601_to_1970);
  out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool folder_identity(const std::wstring& path, folder_identity_t* out) {
  // Backup semantics open the folder itself; links and junctions are followed to the real folder.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace platform
