// log_receiver: the log-collection server the upload tool posts its archives to.
#include <malloc.h>
#include <openssl/opensslv.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <boost/version.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/log_receiver/client_address.h"
#include "tools/log_receiver/code_page.h"
#include "tools/log_receiver/http_server.h"
#include "tools/log_receiver/operators.h"
#include "tools/log_receiver/options.h"
#include "tools/log_receiver/receiver.h"
#include "tools/log_receiver/repair.h"
#ifdef LOG_RECEIVER_POSTGRES
#include "tools/log_receiver/postgres/pg_upload_index.h"
#endif
#include "tools/log_receiver/s3/s3_archive_store.h"
#include "tools/log_receiver/sqlite_upload_index.h"
#include "tools/log_receiver/storage.h"
#include "tools/log_receiver/tokens.h"

#ifndef LOG_RECEIVER_VERSION
#define LOG_RECEIVER_VERSION "unknown"
#endif

namespace {

// SIGINT and SIGTERM stop the server, SIGHUP reads the tokens file, the operators file and the certificate
// again. The signals are blocked in every
// thread and taken by one waiting thread, which may then stop the server safely; stopping from inside
// a signal handler would not be.
class signal_thread_t {
 public:
  signal_thread_t() {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void start(receiver::http_server_t& server, receiver::token_registry_t& tokens,
             receiver::operator_registry_t& operators, const receiver::options_t& options) {
    thread_ = std::thread([this, &server, &tokens, &operators, &options] {
      for (;;) {
        int sig = 0;
        sigwait(&set_, &sig);
        if (finished_) return;
        if (sig == SIGHUP) {
          std::string error;
          if (tokens.path().empty()) {
            receiver::log_line("SIGHUP: no tokens file in use, nothing to read");
          } else if (tokens.reload(error)) {
            receiver::log_line("SIGHUP: tokens file read again, " + std::to_string(tokens.current()->size()) +
                               " sites");
          } else {
            receiver::log_line("SIGHUP: tokens file not used, the previous table stays: " +
                               receiver::printable(error));
          }
          if (operators.enabled()) {
            if (operators.reload(error)) {
              receiver::log_line("SIGHUP: operators file read again, " +
                                 std::to_string(operators.current()->size()) + " accounts");
            } else {
              receiver::log_line("SIGHUP: operators file not used, the previous accounts stay: " +
                                 receiver::printable(error));
            }
          }
          if (!options.cert_file.empty()) {
            if (server.use_tls(options.cert_file, options.key_file, error)) {
              receiver::log_line("SIGHUP: certificate read again, in force for new connections");
            } else {
              receiver::log_line("SIGHUP: certificate not used, the previous one stays: " +
                                 receiver::printable(error));
            }
          }
          continue;
        }
        signalled_ = true;
        // A signal that arrives before the server starts listening would find nothing to stop, so keep
        // asking until listening has ended.
        while (!finished_) {
          server.stop();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return;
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
  sigset_t set_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> signalled_{false};
};

// Removes the oldest archives and their rows, now and then every prune_every seconds, by age and by total
// size as the options say. It works in small batches, each its own short write, so uploads and pages go on
// between them.
class pruner_t {
 public:
  pruner_t(const receiver::options_t& options, const receiver::archive_store_t& store,
           receiver::upload_index_t& index)
      : options_(options), store_(store), index_(index) {}
  ~pruner_t() { stop(); }

  void start() {
    if (options_.keep_days == 0 && options_.max_total_bytes == 0) return;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_) {
        lock.unlock();
        round();
        lock.lock();
        changed_.wait_for(lock, std::chrono::seconds(options_.prune_every), [this] { return stopping_; });
      }
    });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void round() {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t cutoff =
        options_.keep_days ? now - static_cast<std::int64_t>(options_.keep_days) * 86400 : 0;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (;;) {
      const auto batch = index_.prune_candidates(cutoff, options_.max_total_bytes, prune_batch);
      if (batch.empty()) break;
      // The row goes first: a crash in between leaves an archive without a row, which the repair at start
      // indexes again, rather than a row without its archive.
      std::vector<std::int64_t> ids;
      for (const receiver::attempt_t& upload : batch) ids.push_back(upload.id);
      if (!index_.forget_uploads(ids)) return;
      for (const receiver::attempt_t& upload : batch) {
        store_.remove(upload.site, upload.file_name);
        ++count;
        bytes += upload.size;
      }
      if (stopping()) return;
      // Uploads that queued for the writer during the batch go before the next one.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (cutoff > 0) {
      while (index_.forget_refusals_before(cutoff, prune_batch) > 0 && !stopping()) {
      }
    }
    if (count > 0) {
      receiver::log_line("pruned " + std::to_string(count) + " archives (" + std::to_string(bytes) +
                         " bytes)");
    }
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  static constexpr std::int64_t prune_batch = 100;
  const receiver::options_t& options_;
  const receiver::archive_store_t& store_;
  receiver::upload_index_t& index_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

int serve(const receiver::options_t& options, receiver::receiver_context_t& context,
          receiver::token_registry_t& tokens, receiver::operator_registry_t& operators, pruner_t& pruner,
          signal_thread_t& signals) {
  receiver::http_limits_t limits;
  limits.head_seconds = options.head_timeout;
  limits.min_body_rate = options.min_body_rate;
  limits.rate_window_seconds = options.rate_window;
  limits.max_connections = options.max_connections;
  limits.max_per_address = options.max_connections_per_address;
  receiver::http_server_t server(
      limits,
      [&context](const receiver::http_request_t& request, receiver::http_body_t& body,
                 receiver::http_response_t& response) {
        receiver::handle_request(context, request, body, response);
      },
      receiver::log_request);
  std::string error;
  receiver::trusted_proxies_t proxies;
  for (const std::string& network : options.trusted_proxies) {
    if (!proxies.add(network, error)) {
      std::fprintf(stderr, "log_receiver: --trusted-proxy: %s\n", error.c_str());
      return 1;
    }
  }
  if (!proxies.empty())
    server.set_client_address(
        [&proxies](const receiver::http_request_t& request) { return proxies.client(request); });
  const receiver::page_access_t mode = operators.enabled()  ? receiver::page_access_t::accounts
                                       : options.open_pages ? receiver::page_access_t::open
                                                            : receiver::page_access_t::closed;
  receiver::access_gate_t gate(mode, &operators, !options.cert_file.empty());
  context.gate = &gate;
  if (!options.cert_file.empty() && !server.use_tls(options.cert_file, options.key_file, error)) {
    std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
    return 1;
  }
  const int port = server.bind(options.address, options.port, error);
  if (port <= 0) {
    std::fprintf(stderr, "log_receiver: cannot listen on %s port %d: %s\n", options.address.c_str(),
                 options.port, error.c_str());
    return 1;
  }
  const bool v6 = options.address.find(':') != std::string::npos;
  // Scripts and tests read the port from this line.
  std::printf("listening on %s%s%s:%d\n", v6 ? "[" : "", options.address.c_str(), v6 ? "]" : "", port);
  std::fflush(stdout);
  std::fprintf(stderr, "log_receiver: %s, storing uploads in %s\n",
               options.cert_file.empty() ? "HTTP" : "HTTPS", options.data_dir.c_str());
  if (mode == receiver::page_access_t::open) {
    std::fputs("log_receiver: --open-pages: the pages are open to anyone who can connect, with no login\n",
               stderr);
  } else if (mode == receiver::page_access_t::closed) {
    std::fputs(
        "log_receiver: the pages are closed (no --operators file, no --open-pages); uploads are received\n",
        stderr);
  } else {
    std::fprintf(stderr, "log_receiver: the pages need a login, %zu accounts\n", operators.current()->size());
  }

  signals.start(server, tokens, operators, options);
  pruner.start();
  server.run();
  signals.finish();
  pruner.stop();
  if (signals.signalled()) {
    std::fputs("log_receiver: stopped\n", stderr);
    return 0;
  }
  return 1;
}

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
  if (options.version) {
    std::printf("log_receiver %s (Boost %d.%d, SQLite %s, %s)\n", LOG_RECEIVER_VERSION,
                BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, sqlite3_libversion(),
                OPENSSL_VERSION_TEXT);
    return 0;
  }
  if (options.hash_password) {
    // The password is the first line of stdin, without its line end; it is never echoed or logged.
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
      std::fputs("log_receiver: an empty password on stdin\n", stderr);
      return 2;
    }
    const std::string hash = receiver::hash_password(password, error);
    if (hash.empty()) {
      std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
  }
  if (!receiver::set_pc_code_page(options.code_page, error)) {
    std::fprintf(stderr, "log_receiver: --code-page: %s\n", error.c_str());
    return 2;
  }
  // Many request threads each holding a malloc arena would multiply the resident memory for nothing.
  mallopt(M_ARENA_MAX, 2);

  receiver::token_registry_t tokens(options.tokens_file);
  if (!options.tokens_file.empty()) {
    if (!tokens.reload(error)) {
      std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
      return 1;
    }
    const std::string warning = receiver::tokens_file_mode_warning(options.tokens_file);
    if (!warning.empty()) std::fprintf(stderr, "log_receiver: warning: %s\n", warning.c_str());
  } else {
    std::fputs("log_receiver: no --tokens file given, every token is accepted\n", stderr);
  }

  receiver::operator_registry_t operators(options.operators_file);
  if (operators.enabled()) {
    if (!operators.reload(error)) {
      std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
      return 1;
    }
  }

  signal_thread_t
      signals;  // before any other thread exists (the index's writer), so they all inherit the mask
  std::unique_ptr<receiver::upload_index_t> index_owner;
  receiver::sqlite_upload_index_t* sqlite_index = nullptr;
  if (options.postgres_index.empty()) {
    auto owner = std::make_unique<receiver::sqlite_upload_index_t>();
    sqlite_index = owner.get();
    index_owner = std::move(owner);
  } else {
#ifdef LOG_RECEIVER_POSTGRES
    index_owner = std::make_unique<receiver::pg::pg_upload_index_t>();
#else
    std::fputs("log_receiver: --index postgresql:// needs a build with libpq\n", stderr);
    return 2;
#endif
  }
  receiver::upload_index_t& index = *index_owner;
  std::unique_ptr<receiver::archive_store_t> store_owner;
  if (options.s3_bucket.empty()) {
    store_owner = std::make_unique<receiver::folder_archive_store_t>(options.data_dir, options.durable);
  } else {
    receiver::s3::s3_options_t s3_options;
    s3_options.endpoint = options.s3_endpoint;
    s3_options.region = options.s3_region;
    if (!receiver::s3::complete_from_environment(s3_options, error)) {
      std::fprintf(stderr, "log_receiver: --store: %s\n", error.c_str());
      return 2;
    }
    // The bucket's names start with the day the archive was kept: its row's received time.
    store_owner = std::make_unique<receiver::s3::s3_archive_store_t>(
        s3_options, options.s3_bucket, options.data_dir,
        [&index](const std::string& site, const std::string& file_name) {
          receiver::attempt_t upload;
          if (!index.find_upload(site, file_name, upload)) return std::string();
          const std::time_t when = static_cast<std::time_t>(upload.received);
          std::tm tm{};
          gmtime_r(&when, &tm);
          char day[16];
          std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
          return std::string(day);
        });
  }
  receiver::archive_store_t& store = *store_owner;
  std::size_t temporaries = 0;
  if (!store.prepare(error, temporaries)) {
    std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
    return 1;
  }
  if (sqlite_index != nullptr) {
    const std::string path =
        options.sqlite_index.empty() ? options.data_dir + "/.index.sqlite" : options.sqlite_index;
    if (!sqlite_index->open(path, error, options.durable)) {
      std::fprintf(stderr, "log_receiver: %s\n", error.c_str());
      return 1;
    }
  } else {
#ifdef LOG_RECEIVER_POSTGRES
    // A connection per worker that may wait on the index at once, and one for the pruner.
    if (!static_cast<receiver::pg::pg_upload_index_t&>(index).open(options.postgres_index, 8, error)) {
      std::fprintf(stderr, "log_receiver: --index: %s\n", receiver::printable(error).c_str());
      return 1;
    }
#endif
  }
  if (temporaries > 0) {
    std::fprintf(stderr, "log_receiver: repaired: %zu unfinished uploads removed\n", temporaries);
  }
  if (options.reindex) {
    std::size_t count = 0;
    if (!receiver::reindex(store, index, count, error)) {
      std::fprintf(stderr, "log_receiver: cannot rebuild the index: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "log_receiver: index rebuilt, %zu archives\n", count);
  } else if (options.s3_bucket.empty() && options.postgres_index.empty()) {
    // After a crash (or a change by hand) the index and the data folder may disagree. (A bucket is not
    // walked at every start: it may be shared and large; a shared index holds other receivers' rows.)
    receiver::repair_report_t report;
    if (!receiver::repair_index(store, index, report, error)) {
      std::fprintf(stderr, "log_receiver: cannot repair the index: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& note : report.notes) {
      std::fprintf(stderr, "log_receiver: repaired: %s\n", receiver::printable(note).c_str());
    }
    if (report.indexed + report.forgotten > 0) {
      std::fprintf(
          stderr,
          "log_receiver: repaired: %zu archives without a row indexed, %zu rows without an archive removed\n",
          report.indexed, report.forgotten);
    }
  }

  receiver::receiver_context_t context{store, index, tokens, options.max_bytes, options.max_uploads};
  pruner_t pruner(options, store, index);
  return serve(options, context, tokens, operators, pruner, signals);
}
