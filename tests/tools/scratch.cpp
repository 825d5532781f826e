/*
 * Helpers for the receiver tests that read and write whole files as bytes, run a program and
 * collect its exit code, and build ZIP archives. make_zip_with_python ties them together: it
 * writes each entry's bytes to a file, runs python3 through run_program with name and path pairs,
 * then reads the archive back.
 */
#include "tests/tools/scratch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_folder.h"

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace receiver_test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // The file is created or truncated; a failed open or write throws.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// argv[0] is looked up in PATH. Only stdout is captured. Returns the exit code, or -1 when the
// pipe or spawn fails or the child does not exit normally.
int run_program(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    if (::pipe(pipe_fds) != 0) return -1;
    // In the child, stdout becomes the pipe's write end, and both original pipe descriptors are
    // closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    // Reading everything before waitpid keeps a child with a lot of output from blocking on a full
    // pipe.
    while (rc == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
      output->append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string make_zip_with_python(const std::map<std::string, std::string>& entries, bool stored,
                                 const std::string& comment) {
  test_support::temp_folder_t dir;
  const std::string archive = dir.path().string() + "/made.zip";
  // The script takes the archive path, "stored" or another method word, and the comment, then name
  // and source-path pairs from argument 4 on.
  std::vector<std::string> argv = {
      "python3",
      "-c",
      "import sys, zipfile\n"
      "method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
      "    z.comment = sys.argv[3].encode()\n"
      "    for i in range(4, len(sys.argv), 2):\n"
      "        z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read())\n",
      archive,
      stored ? "stored" : "deflated",
      comment};
  int n = 0;
  // Entries are added in map order, i.e. sorted by name.
  for (const auto& [name, content] : entries) {
    const std::string source = dir.path().string() + "/entry" + std::to_string(n++);
    write_file(source, content);
    argv.push_back(name);
    argv.push_back(source);
  }
  // A failing or missing python3 throws, instead of returning bytes that are not an archive.
  if (run_program(argv) != 0) throw std::runtime_error("python3 could not build the test archive");
  return read_file(archive);
}

}  // namespace receiver_test
