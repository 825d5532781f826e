// The executable's folder on Windows.
#include "platform/module.h"

#include <shlwapi.h>
#include <windows.h>

#include <vector>

namespace platform {

std::wstring module_folder() {
  // Grow the buffer until the whole path fits: a path cut at 260 characters would name another folder.
  std::vector<wchar_t> buffer(260, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n < buffer.size()) break;
    buffer.assign(buffer.size() * 2, L'\0');
  }
  buffer.push_back(L'\0');  // room for the backslash
  PathRemoveFileSpecW(buffer.data());
  // PathAddBackslashW refuses paths of MAX_PATH characters or more; those get their backslash here.
  if (PathAddBackslashW(buffer.data()) == nullptr) {
    std::wstring folder(buffer.data());
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return folder;
  }
  return std::wstring(buffer.data());
}

}  // namespace platform
