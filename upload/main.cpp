// Entry point: a wide argument vector on Windows, UTF-8 arguments turned wide on Linux (a byte that is not
// valid UTF-8 is kept as U+DC00 + byte, so the argument's own bytes reach the query and the upload name).
#include <string>
#include <vector>

#include "platform/text.h"
#include "upload/run.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv, argv + argc);
  return upload::run(args);
}
#else
#include <csignal>

int main(int argc, char** argv) {
  // A file-size limit (RLIMIT_FSIZE) must fail the write like a full disk does, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::from_native(argv[i]));
  return upload::run(args);
}
#endif
