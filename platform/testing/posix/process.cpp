/*
 * Starts the program with posix_spawn, handing it this process's environment, and blocks in
 * waitpid until it ends.
 */
#include "platform/testing/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/text.h"

extern char** environ;

namespace platform {

int run_process(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::vector<std::string> texts;
  texts.push_back(to_native(program));
  for (const std::wstring& arg : args) texts.push_back(to_native(arg));
  std::vector<char*> argv;
  // argv points into the strings of texts, so texts must not change until the spawn is done.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, texts[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1000;
  int status = 0;
  // A wait cut short by a signal is retried; any other failure gives -1000, as does a child ended
  // by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

}  // namespace platform
