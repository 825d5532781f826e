// log_receiver: a small local log-collection server for trying the upload tool and for its tests.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/log_receiver/options.h"
#include "tools/log_receiver/receiver.h"
#include "tools/log_receiver/storage.h"
#include "tools/log_receiver/tokens.h"

namespace {

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread, which may then call
// Server::stop() safely; stopping from inside a signal handler would not be.
class signal_stopper_t {
 public:
  explicit signal_stopper_t(httplib::Server& server) : server_(server) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void start() {
    thread_ = std::thread([this] {
      int sig = 0;
      sigwait(&set_, &sig);
      if (finished_) return;
      signalled_ = true;
      // A signal that arrives before the server starts listening would find nothing to stop, so keep
      // asking until listening has ended.
      while (!finished_) {
        server_.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  // Called once listening has ended, for whatever reason.
  void finish() {
    finished_ = true;
    if (!signalled_) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

  bool signalled() const { return signalled_; }

 private:
  httplib::Server& server_;
  sigset_t set_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> signalled_{false};
};

}  // namespace

int main(int argc, char** argv) {
  receiver::options_t options;
  std::string error;
  if (!receiver::parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "log_receiver: %s\n%s", error.c_str(), receiver::usage_text().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(receiver::usage_text().c_str(), stdout);
    return 0;
  }

  receiver::token_table_t tokens;
  if (!options.tokens_file.empty()) {
    if (!tokens.load(options.tokens_file, error)) {
      std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
      return 1;
    }
  } else {
    std::fputs("log_receiver: no --tokens file given, every token is accepted\n", stderr);
  }

  receiver::upload_store_t store(options.data_dir);
  if (!store.prepare(error)) {
    std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
    return 1;
  }

  httplib::Server server;
  signal_stopper_t stopper(server);  // before the server's threads exist, so they inherit the mask
  receiver::install_routes(server, store, tokens, options.max_bytes);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.address);
  } else if (!server.bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "log_receiver: cannot listen on %s port %d\n", options.address.c_str(), options.port);
    return 1;
  }
  const bool v6 = options.address.find(':') != std::string::npos;
  // Scripts and tests read the port from this line.
  std::printf("listening on %s%s%s:%d\n", v6 ? "[" : "", options.address.c_str(), v6 ? "]" : "", port);
  std::fflush(stdout);
  std::fprintf(stderr, "log_receiver: storing uploads in %s\n", options.data_dir.c_str());

  stopper.start();
  const bool listened = server.listen_after_bind();
  stopper.finish();
  if (stopper.signalled()) {
    std::fputs("log_receiver: stopped\n", stderr);
    return 0;
  }
  return listened ? 0 : 1;
}
