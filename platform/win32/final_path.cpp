// Final paths on Windows: GetFinalPathNameByHandleW, which resolves symbolic links, junctions and mount
// points and spells every path of one volume alike (\\?\C:\...).
#include "platform/final_path.h"

#include <windows.h>

#include <vector>

namespace platform {

bool final_path_of_handle(native_handle_t handle, std::wstring* out) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buffer.size()) {
      out->assign(buffer.data(), n);
      return true;
    }
    buffer.resize(n + 1);  // n is the size needed, terminator included
  }
}

bool final_path_of(const std::wstring& path, std::wstring* out) {
  // No access rights are asked for: the handle only names the file. Backup semantics open folders too.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file_t owner(reinterpret_cast<native_handle_t>(h));
  return final_path_of_handle(owner.get(), out);
}

bool is_link(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace platform
