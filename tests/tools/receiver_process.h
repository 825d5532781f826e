#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace receiver_test {

// The built log_receiver running as a child process on a free loopback port. Its standard output is
// collected the whole time, so the server never blocks on a full pipe and tests can read its log lines.
class receiver_process_t {
 public:
  // Starts the receiver with --port 0 and the extra arguments, and waits for its "listening on" line.
  // Throws when it does not come up.
  explicit receiver_process_t(const std::vector<std::string>& extra_args);
  ~receiver_process_t();
  receiver_process_t(const receiver_process_t&) = delete;
  receiver_process_t& operator=(const receiver_process_t&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits; returns the exit status, or -1 when it did not exit normally.
  int stop();

  // Everything the process wrote to stdout and stderr so far.
  std::string output() const;

 private:
  void drain(int fd);

  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
  std::vector<std::thread> readers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  int open_streams_ = 0;
};

}  // namespace receiver_test
