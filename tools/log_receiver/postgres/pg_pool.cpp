#include "tools/log_receiver/postgres/pg_pool.h"

namespace receiver::pg {

pg_lease_t& pg_lease_t::operator=(pg_lease_t&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = other.pool_;
    conn_ = other.conn_;
    other.conn_ = nullptr;
  }
  return *this;
}

void pg_lease_t::release() {
  if (conn_ && pool_) pool_->give_back(conn_);
  conn_ = nullptr;
}

bool pg_lease_t::exec(const std::string& sql, const std::vector<std::string>& params, result_t& result,
                      std::string& error) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  // A read or a BEGIN outside a transaction on a connection the server has dropped since it was last used (a
  // restart, an administrator's terminate) is tried once more on a new connection. A write is not: it may
  // have been done before the connection broke.
  const bool outside_transaction = PQtransactionStatus(conn_) == PQTRANS_IDLE &&
                                   (sql.rfind("SELECT", 0) == 0 || sql.rfind("BEGIN", 0) == 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = result_t(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0),
                      &PQclear);
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    if (!(outside_transaction && attempt == 0 && PQstatus(conn_) == CONNECTION_BAD)) break;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) break;
  }
  error = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  return false;
}

bool pg_lease_t::exec(const std::string& sql, std::string& error) {
  // The simple protocol: one or more statements without parameters.
  result_t result(PQexec(conn_, sql.c_str()), &PQclear);
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  return false;
}

pg_pool_t::~pg_pool_t() {
  for (PGconn* c : all_) PQfinish(c);
}

bool pg_pool_t::open(const std::string& conninfo, std::size_t size, std::string& error) {
  for (std::size_t i = 0; i < size; ++i) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      error = PQerrorMessage(c);
      while (!error.empty() && error.back() == '\n') error.pop_back();
      PQfinish(c);
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back(c);
    idle_.push_back(c);
  }
  return true;
}

pg_lease_t pg_pool_t::acquire(std::chrono::milliseconds wait, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (all_.empty()) {
    error = "the connection pool is not open";
    return {};
  }
  if (!freed_.wait_for(lock, wait, [&] { return !idle_.empty(); })) {
    error = "no database connection came free in time";
    return {};
  }
  PGconn* c = idle_.back();
  idle_.pop_back();
  lock.unlock();
  // A connection the server dropped (a restart, an administrator's terminate) is made again here.
  if (PQstatus(c) != CONNECTION_OK) PQreset(c);
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    give_back(c);
    return {};
  }
  return pg_lease_t(this, c);
}

void pg_pool_t::give_back(PGconn* conn) {
  PGTransactionStatusType state = PQtransactionStatus(conn);
  if (state == PQTRANS_INTRANS || state == PQTRANS_INERROR) {
    PGresult* r = PQexec(conn, "ROLLBACK");
    PQclear(r);
  } else if (state == PQTRANS_ACTIVE || state == PQTRANS_UNKNOWN) {
    // Mid-statement or lost: start over on a fresh connection when it is next taken.
    PQreset(conn);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(conn);
  }
  freed_.notify_one();
}

}  // namespace receiver::pg
