// Entry point of log_uploadw.exe, the window-free twin of log_upload.exe. It is linked for the GUI subsystem,
// so Windows never creates a console for it, not even when the program that starts it has none to share; it
// opens no window either. Everything after the entry point is the same run: the C run-time splits the command
// line for this wWinMain by the same rules it uses for wmain (__argc and __wargv), so both executables get
// the same argument vector, send the same request, write the same run log and return the same exit code.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "upload/run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::wstring> args(__wargv, __wargv + __argc);
  return upload::run(args);
}
