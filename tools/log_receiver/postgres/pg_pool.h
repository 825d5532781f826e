#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace receiver::pg {

// A query's result, cleared when it goes.
using result_t = std::unique_ptr<PGresult, decltype(&PQclear)>;

class pg_pool_t;

// One connection taken from the pool, given back when the lease goes. A connection left inside a transaction
// is rolled back, and a broken one is reconnected, before anyone else gets it.
class pg_lease_t {
 public:
  pg_lease_t() = default;
  pg_lease_t(pg_pool_t* pool, PGconn* conn) : pool_(pool), conn_(conn) {}
  pg_lease_t(pg_lease_t&& other) noexcept : pool_(other.pool_), conn_(other.conn_) { other.conn_ = nullptr; }
  pg_lease_t& operator=(pg_lease_t&& other) noexcept;
  ~pg_lease_t() { release(); }

  explicit operator bool() const { return conn_ != nullptr; }
  PGconn* get() const { return conn_; }
  void release();

  // Runs a statement with text parameters; false, with the server's message, unless it succeeded.
  bool exec(const std::string& sql, const std::vector<std::string>& params, result_t& result,
            std::string& error);
  // Runs one or more statements without parameters.
  bool exec(const std::string& sql, std::string& error);

 private:
  pg_pool_t* pool_ = nullptr;
  PGconn* conn_ = nullptr;
};

// A fixed number of connections shared by threads; acquire waits up to a deadline for a free one.
class pg_pool_t {
 public:
  pg_pool_t() = default;
  ~pg_pool_t();
  pg_pool_t(const pg_pool_t&) = delete;
  pg_pool_t& operator=(const pg_pool_t&) = delete;

  // Opens size connections with a libpq connection string or URI (postgresql://...).
  bool open(const std::string& conninfo, std::size_t size, std::string& error);

  // An empty lease, with the reason, when no connection came free in time or none could be made.
  pg_lease_t acquire(std::chrono::milliseconds wait, std::string& error);

 private:
  friend class pg_lease_t;
  void give_back(PGconn* conn);

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<PGconn*> idle_;
  std::vector<PGconn*> all_;
};

}  // namespace receiver::pg
