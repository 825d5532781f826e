/*
 * Answers what the tests run on. The Windows answer is fixed when the file is compiled, while Wine
 * is found at run time by looking up Wine-only exports in ntdll and kernel32. Off Windows every
 * question gives false or an empty path.
 */
#include "tests/support/host_system.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace test_support {

bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::wstring host_path(const std::filesystem::path& path) {
#ifdef _WIN32
  using unix_name_t = char*(CDECL*)(const WCHAR*);
  auto convert = reinterpret_cast<unix_name_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::wstring();
  char* name = convert(std::filesystem::absolute(path).wstring().c_str());
  if (name == nullptr) return std::wstring();
  std::wstring out = platform::from_native(name);
  // Wine hands the name back allocated on the process heap, so it is freed there once copied into
  // the wide string.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
#else
  (void)path;
  return std::wstring();
#endif
}

bool host_is_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace test_support
