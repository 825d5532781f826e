#include "tests/support/host_system.h"

#ifdef _WIN32
#include <windows.h>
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

bool host_is_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace test_support
