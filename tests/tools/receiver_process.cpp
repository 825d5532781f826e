/*
 * Starts the log receiver as a child process with posix_spawn, on port 0, and learns the port it
 * got from its output. Two reader threads drain the child's stdout and stderr into one buffer
 * under mutex_, notifying changed_ on each chunk and when a stream closes. The constructor waits
 * on that until the "listening on" line appears or both streams end. stop() sends SIGTERM, reaps
 * the child and joins the readers; a second call skips the signal because pid_ is then -1.
 */
#include "tests/tools/receiver_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace receiver_test {

receiver_process_t::receiver_process_t(const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {LOG_RECEIVER_BINARY, "--port", "0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // The tests read the pages without logging in, unless they bring accounts.
  if (std::find(extra_args.begin(), extra_args.end(), "--operators") == extra_args.end())
    argv.push_back("--open-pages");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_fds[2], err_fds[2];
  if (::pipe(out_fds) != 0 || ::pipe(err_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fds[1], 2);
  // The child closes all four pipe ends after the dup2 steps, leaving only its fds 1 and 2 on the
  // pipes.
  for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  // Whether or not the spawn works, the parent then closes its write ends; otherwise drain would
  // never reach end-of-file.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  if (rc != 0) {
    ::close(out_fds[0]);
    ::close(err_fds[0]);
    throw std::runtime_error(std::string("cannot start ") + LOG_RECEIVER_BINARY);
  }
  open_streams_ = 2;
  readers_.emplace_back(&receiver_process_t::drain, this, out_fds[0]);
  readers_.emplace_back(&receiver_process_t::drain, this, err_fds[0]);

  const std::string marker = "listening on 127.0.0.1:";
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(20),
                    [&] { return output_.find(marker) != std::string::npos || open_streams_ == 0; });
  std::string::size_type at = output_.find(marker);
  // atoi reads the digits after the marker and stops at the line end: "...:41234\n" gives 41234.
  if (at != std::string::npos) port_ = std::atoi(output_.c_str() + at + marker.size());
  if (port_ <= 0) {
    std::string seen = output_;
    // The lock is released first because stop() joins the readers, and they take mutex_.
    lock.unlock();
    stop();
    throw std::runtime_error("receiver did not report its port; output: " + seen);
  }
}

receiver_process_t::~receiver_process_t() {
  stop();
}

void receiver_process_t::drain(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  --open_streams_;
  changed_.notify_all();
}

int receiver_process_t::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // exit_status_ is set only for a normal exit; a child ended by the signal leaves it as it was.
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
    pid_ = -1;
  }
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
  return exit_status_;
}

std::string receiver_process_t::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

}  // namespace receiver_test
