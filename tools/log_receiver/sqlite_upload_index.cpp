#include "tools/log_receiver/sqlite_upload_index.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace receiver {
namespace {

const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS attempts (
  id            INTEGER PRIMARY KEY,
  site          TEXT    NOT NULL,
  received      INTEGER NOT NULL,
  remote        TEXT    NOT NULL,
  outcome       INTEGER NOT NULL,
  reason        TEXT    NOT NULL DEFAULT '',
  file_name     TEXT    NOT NULL DEFAULT '',
  size          INTEGER NOT NULL DEFAULT 0,
  entry_count   INTEGER NOT NULL DEFAULT 0,
  packed        INTEGER NOT NULL DEFAULT 0,
  unpacked      INTEGER NOT NULL DEFAULT 0,
  listing_error TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS attempts_by_site ON attempts (site, outcome, received);
CREATE INDEX IF NOT EXISTS attempts_by_time ON attempts (outcome, received);
CREATE UNIQUE INDEX IF NOT EXISTS attempts_by_file ON attempts (site, file_name) WHERE outcome = 200;
CREATE TABLE IF NOT EXISTS entries (
  attempt   INTEGER NOT NULL REFERENCES attempts (id) ON DELETE CASCADE,
  idx       INTEGER NOT NULL,
  name      TEXT    NOT NULL,
  size      INTEGER NOT NULL,
  packed    INTEGER NOT NULL,
  method    INTEGER NOT NULL,
  offset    INTEGER NOT NULL,
  PRIMARY KEY (attempt, idx)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS dumps (
  attempt           INTEGER NOT NULL REFERENCES attempts (id) ON DELETE CASCADE,
  idx               INTEGER NOT NULL,
  received          INTEGER NOT NULL,
  readable          INTEGER NOT NULL,
  error             TEXT    NOT NULL,
  signature         TEXT    NOT NULL,
  main_module       TEXT    NOT NULL,
  main_version      TEXT    NOT NULL,
  exception_code    INTEGER NOT NULL,
  exception_name    TEXT    NOT NULL,
  exception_address INTEGER NOT NULL,
  crash_module      TEXT    NOT NULL,
  crash_offset      INTEGER NOT NULL,
  windows           TEXT    NOT NULL,
  processor         TEXT    NOT NULL,
  crash_time        INTEGER NOT NULL,
  uptime            INTEGER NOT NULL,
  thread_id         INTEGER NOT NULL,
  damaged           TEXT    NOT NULL,
  PRIMARY KEY (attempt, idx)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS dumps_by_time ON dumps (received);
CREATE INDEX IF NOT EXISTS dumps_by_signature ON dumps (signature, received);
CREATE INDEX IF NOT EXISTS dumps_by_module ON dumps (crash_module, received);
CREATE TABLE IF NOT EXISTS sites (
  site         TEXT    PRIMARY KEY,
  last_attempt INTEGER NOT NULL,
  last_upload  INTEGER NOT NULL,
  archives     INTEGER NOT NULL,
  total_size   INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sites_by_time ON sites (last_attempt);
CREATE TABLE IF NOT EXISTS refusals (
  site     TEXT    NOT NULL,
  remote   TEXT    NOT NULL,
  outcome  INTEGER NOT NULL,
  reason   TEXT    NOT NULL,
  first    INTEGER NOT NULL,
  last     INTEGER NOT NULL,
  count    INTEGER NOT NULL,
  PRIMARY KEY (site, remote, outcome)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS refusals_by_time ON refusals (last);
CREATE INDEX IF NOT EXISTS refusals_by_site ON refusals (site, last);
INSERT INTO refusals SELECT site, remote, outcome, MAX(reason), MIN(received), MAX(received), COUNT(*)
  FROM attempts WHERE outcome <> 200 GROUP BY site, remote, outcome ON CONFLICT DO NOTHING;
DELETE FROM attempts WHERE outcome <> 200;
CREATE TABLE IF NOT EXISTS site_hours (
  site     TEXT    NOT NULL,
  hour     INTEGER NOT NULL,
  uploads  INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  PRIMARY KEY (site, hour)
) WITHOUT ROWID;
)sql";

// Each entry's own time as the archive gives it: the DOS date in the high 16 bits, the DOS time in the
// low ones (local to the PC, no zone); 0 for rows indexed before it was kept. Added by version 2.
const char* const ADD_ENTRY_TIMES = R"sql(
ALTER TABLE entries ADD COLUMN dos_stamp INTEGER NOT NULL DEFAULT 0;
)sql";

// The per-site hourly counts rebuilt from the rows (an index made before they were kept, or rebuilt from
// the data folder): stored archives from their rows, failures from the refusal groups by their last time.
const char* const REBUILD_SITE_HOURS = R"sql(
DELETE FROM site_hours;
INSERT INTO site_hours SELECT site, received / 3600, COUNT(*), 0 FROM attempts
  WHERE outcome = 200 AND received >= CAST(strftime('%s', 'now') AS INTEGER) - 8 * 86400
  GROUP BY site, received / 3600;
INSERT INTO site_hours SELECT site, last / 3600, 0, SUM(count) FROM refusals
  WHERE site <> '' AND outcome <> 401 AND last >= CAST(strftime('%s', 'now') AS INTEGER) - 8 * 86400
  GROUP BY site, last / 3600
  ON CONFLICT (site, hour) DO UPDATE SET failures = failures + excluded.failures;
)sql";

// Hourly counts are kept this long: the week the pages show, and a day more.
constexpr std::int64_t site_hours_kept = 8 * 24;

bool exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

const char* const ATTEMPT_COLUMNS =
    "id, site, received, remote, outcome, reason, file_name, size, entry_count, packed, unpacked, "
    "listing_error";

// One prepared statement, finalised when it goes out of scope.
class statement_t {
 public:
  statement_t(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~statement_t() { sqlite3_finalize(stmt_); }
  statement_t(const statement_t&) = delete;
  statement_t& operator=(const statement_t&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  statement_t& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  statement_t& bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  sqlite3_stmt* handle() const { return stmt_; }
  bool step_row() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
  bool run() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_DONE; }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string text(int i) const {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

attempt_t read_attempt(const statement_t& s) {
  attempt_t a;
  a.id = s.integer(0);
  a.site = s.text(1);
  a.received = s.integer(2);
  a.remote = s.text(3);
  a.outcome = static_cast<int>(s.integer(4));
  a.reason = s.text(5);
  a.file_name = s.text(6);
  a.size = static_cast<std::uint64_t>(s.integer(7));
  a.entry_count = s.integer(8);
  a.packed = static_cast<std::uint64_t>(s.integer(9));
  a.unpacked = static_cast<std::uint64_t>(s.integer(10));
  a.listing_error = s.text(11);
  return a;
}

// The 24 hour and 7 day counts of sites, with the statements prepared once for a whole page of sites.
// Stored archives: whole hours from the hourly counts, the part of the window's first hour from the site's
// rows of that part only, so a window reads at most its hours and a part-hour of rows however long the
// history. Failures are counted per hour of their group's last refusal: the window is taken in whole
// hours, its first hour included. Wrong tokens are left out: anyone can send them, and they say nothing
// about the site's own uploads.
class window_counter_t {
 public:
  explicit window_counter_t(sqlite3* db)
      : hours_(
            db,
            "SELECT COALESCE(SUM(uploads), 0), COALESCE(SUM(failures), 0) FROM site_hours WHERE site = ? AND "
            "hour >= ?"),
        part_(
            db,
            "SELECT COUNT(*) FROM attempts WHERE site = ? AND outcome = 200 AND received >= ? AND received < "
            "?") {}

  void add(site_summary_t& s, std::int64_t now) {
    std::int64_t failures = 0;
    s.uploads_day = uploads_since(s.site, now - 86400, failures);
    s.failures_day = failures;
    s.uploads_week = uploads_since(s.site, now - 7 * 86400, failures);
    s.failures_week = failures;
  }

 private:
  std::int64_t uploads_since(const std::string& site, std::int64_t since, std::int64_t& failures) {
    const std::int64_t first_hour = since / 3600;
    // Uploads of the whole hours after the first; failures of all hours from the first on.
    std::int64_t uploads = 0;
    failures = 0;
    sqlite3_reset(hours_.handle());
    if (hours_.bind(1, site).bind(2, first_hour).step_row()) failures = hours_.integer(1);
    sqlite3_reset(hours_.handle());
    if (hours_.bind(1, site).bind(2, first_hour + 1).step_row()) uploads = hours_.integer(0);
    sqlite3_reset(part_.handle());
    if (part_.bind(1, site).bind(2, since).bind(3, (first_hour + 1) * 3600).step_row())
      uploads += part_.integer(0);
    return uploads;
  }

  statement_t hours_, part_;
};

site_summary_t read_site(const statement_t& q) {
  site_summary_t s;
  s.site = q.text(0);
  s.last_attempt = q.integer(1);
  s.last_upload = q.integer(2);
  s.archives = q.integer(3);
  s.total_size = static_cast<std::uint64_t>(q.integer(4));
  return s;
}

// "%" and "_" in a search are plain characters.
std::string like_pattern(const std::string& search) {
  std::string p = "%";
  for (char c : search) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

namespace {

bool insert_stored(sqlite3* db_, const stored_upload_t& upload, std::int64_t when, const std::string& remote,
                   const zip_listing_t& listing, std::string& error,
                   const std::vector<dump_summary_t>& dumps) {
  statement_t add(
      db_,
      "INSERT INTO attempts (site, received, remote, outcome, file_name, size, entry_count, packed, "
      "unpacked, listing_error) VALUES (?, ?, ?, 200, ?, ?, ?, ?, ?, ?)");
  add.bind(1, upload.site).bind(2, when).bind(3, remote).bind(4, upload.file_name);
  add.bind(5, static_cast<std::int64_t>(upload.size))
      .bind(6, static_cast<std::int64_t>(listing.ok ? listing.records : listing.entries.size()));
  add.bind(7, static_cast<std::int64_t>(listing.total_compressed));
  add.bind(8, static_cast<std::int64_t>(listing.total_uncompressed)).bind(9, listing.ok ? "" : listing.error);
  if (!add.run()) {
    error = std::string("index: ") + sqlite3_errmsg(db_);
    return false;
  }
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  std::int64_t index = 0;
  // An archive's first max_indexed_entries entries are indexed; the rest are counted (entry_count) and
  // reached through the download.
  statement_t entry(db_, "INSERT INTO entries VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  for (const zip_entry_t& e : listing.entries) {
    if (index >= max_indexed_entries) break;
    sqlite3_reset(entry.handle());
    entry.bind(1, id)
        .bind(2, index++)
        .bind(3, e.name)
        .bind(4, e.uncompressed_size)
        .bind(5, e.compressed_size);
    entry.bind(6, e.method).bind(7, e.local_header_offset);
    entry.bind(8, (static_cast<std::int64_t>(e.dos_date) << 16) | e.dos_time);
    if (!entry.run()) {
      error = std::string("index: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  statement_t dump(db_, "INSERT INTO dumps VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const dump_summary_t& d : dumps) {
    sqlite3_reset(dump.handle());
    dump.bind(1, id).bind(2, d.index).bind(3, when).bind(4, d.readable ? 1 : 0).bind(5, d.error);
    dump.bind(6, d.signature).bind(7, d.main_module).bind(8, d.main_version).bind(9, d.exception_code);
    dump.bind(10, d.exception_name).bind(11, static_cast<std::int64_t>(d.exception_address));
    dump.bind(12, d.crash_module).bind(13, static_cast<std::int64_t>(d.crash_offset)).bind(14, d.windows);
    dump.bind(15, d.processor).bind(16, d.crash_time).bind(17, d.uptime).bind(18, d.thread_id);
    dump.bind(19, d.damaged);
    if (!dump.run()) {
      error = std::string("index: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  statement_t upsert(db_,
                     "INSERT INTO sites VALUES (?1, ?2, ?2, 1, ?3) ON CONFLICT (site) DO UPDATE SET "
                     "last_attempt = MAX(last_attempt, ?2), last_upload = MAX(last_upload, ?2), "
                     "archives = archives + 1, total_size = total_size + ?3");
  if (!upsert.bind(1, upload.site).bind(2, when).bind(3, static_cast<std::int64_t>(upload.size)).run()) {
    error = std::string("index: ") + sqlite3_errmsg(db_);
    return false;
  }
  statement_t hour(db_,
                   "INSERT INTO site_hours VALUES (?, ?, 1, 0) ON CONFLICT (site, hour) DO UPDATE SET "
                   "uploads = uploads + 1");
  if (!hour.bind(1, upload.site).bind(2, when / 3600).run()) {
    error = std::string("index: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Read-only connections kept for the pages; more readers at once wait for one.
constexpr std::size_t max_readers = 8;
// Refusals counted in memory are written at least this often.
constexpr auto refusal_flush_every = std::chrono::milliseconds(1000);
// Groups counted in memory at most between two writes; a flood of distinct addresses beyond it within one
// interval is not counted group by group.
constexpr std::size_t max_pending_refusals = 4 * static_cast<std::size_t>(max_refusal_groups);
// Writes committed together at most.
constexpr std::size_t max_batch = 256;

}  // namespace

class sqlite_upload_index_t::reader_t {
 public:
  explicit reader_t(sqlite_upload_index_t& index) : index_(index), db_(index.borrow()) {}
  ~reader_t() { index_.give_back(db_); }
  reader_t(const reader_t&) = delete;
  reader_t& operator=(const reader_t&) = delete;
  sqlite3* db() const { return db_; }

 private:
  sqlite_upload_index_t& index_;
  sqlite3* db_;
};

sqlite_upload_index_t::~sqlite_upload_index_t() {
  close();
}

void sqlite_upload_index_t::close() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stopping_ = true;
    }
    queue_changed_.notify_all();
    writer_.join();
  }
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (sqlite3* db : all_readers_) sqlite3_close(db);
  all_readers_.clear();
  idle_readers_.clear();
  if (writer_db_ != nullptr) sqlite3_close(writer_db_);
  writer_db_ = nullptr;
}

bool sqlite_upload_index_t::open(const std::string& path, std::string& error, bool durable) {
  path_ = path;
  if (sqlite3_open_v2(path.c_str(), &writer_db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    error =
        "cannot open the index " + path + ": " + (writer_db_ ? sqlite3_errmsg(writer_db_) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(writer_db_, 5000);
  // FULL: a commit's log is flushed to disk before it returns, so a row the receiver answered 200 for is
  // kept through a power cut. NORMAL leaves the last commits to the next checkpoint.
  const std::string pragmas = std::string("PRAGMA journal_mode = WAL; PRAGMA synchronous = ") +
                              (durable ? "FULL" : "NORMAL") + "; PRAGMA foreign_keys = ON;";
  std::int64_t version = 0;
  {
    statement_t q(writer_db_, "PRAGMA user_version");
    if (q.step_row()) version = q.integer(0);
  }
  if (!exec(writer_db_, pragmas.c_str(), error) || !exec(writer_db_, "BEGIN IMMEDIATE", error) ||
      !exec(writer_db_, SCHEMA, error) || (version < 1 && !exec(writer_db_, REBUILD_SITE_HOURS, error)) ||
      (version < 2 && !exec(writer_db_, ADD_ENTRY_TIMES, error)) ||
      !exec(writer_db_, "PRAGMA user_version = 2; COMMIT", error)) {
    error = "cannot set up the index " + path + ": " + error;
    return false;
  }
  writer_ = std::thread([this] { writer_loop(); });
  return true;
}

sqlite3* sqlite_upload_index_t::borrow() {
  std::unique_lock<std::mutex> lock(pool_mutex_);
  for (;;) {
    if (!idle_readers_.empty()) {
      sqlite3* db = idle_readers_.back();
      idle_readers_.pop_back();
      return db;
    }
    if (all_readers_.size() < max_readers) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
          SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        all_readers_.push_back(db);
        return db;
      }
      sqlite3_close(db);  // a query on a null connection fails and returns nothing
      return nullptr;
    }
    pool_changed_.wait(lock);
  }
}

void sqlite_upload_index_t::give_back(sqlite3* db) {
  if (db == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    idle_readers_.push_back(db);
  }
  pool_changed_.notify_one();
}

bool sqlite_upload_index_t::write(write_t run, std::string& error) {
  job_t job;
  job.run = std::move(run);
  std::unique_lock<std::mutex> lock(queue_mutex_);
  if (stopping_ || !writer_.joinable()) {
    error = "index: closed";
    return false;
  }
  queue_.push_back(&job);
  queue_changed_.notify_all();
  job_done_.wait(lock, [&job] { return job.done; });
  if (!job.ok) error = job.error;
  return job.ok;
}

void sqlite_upload_index_t::writer_loop() {
  auto last_flush = std::chrono::steady_clock::now();
  std::int64_t trimmed_hour = 0;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      bool pending = false;
      {
        std::lock_guard<std::mutex> refusals(refusals_mutex_);
        pending = !pending_refusals_.empty();
      }
      // Refusals wait for the next write, at most refusal_flush_every after the last one; an idle writer
      // still wakes now and then to drop hourly counts past the week.
      if (pending) {
        queue_changed_.wait_until(lock, last_flush + refusal_flush_every);
      } else {
        queue_changed_.wait_for(lock, std::chrono::seconds(60));
      }
    }
    std::vector<job_t*> batch;
    while (!queue_.empty() && batch.size() < max_batch) {
      batch.push_back(queue_.front());
      queue_.pop_front();
    }
    const bool stopping = stopping_;
    lock.unlock();

    const auto now = std::chrono::steady_clock::now();
    bool refusals_due = false;
    {
      std::lock_guard<std::mutex> refusals(refusals_mutex_);
      refusals_due = !pending_refusals_.empty() && (stopping || now >= last_flush + refusal_flush_every ||
                                                    pending_refusals_.size() >= max_pending_refusals / 2);
    }
    const std::int64_t hour = static_cast<std::int64_t>(std::time(nullptr)) / 3600;
    const bool trim_due = hour != trimmed_hour;
    if (!batch.empty() || refusals_due || trim_due) {
      std::string error;
      bool began = exec(writer_db_, "BEGIN IMMEDIATE", error);
      for (job_t* job : batch) {
        // Each job in a savepoint of its own: one that fails leaves the others in the transaction.
        std::string ignored;
        job->ok = began && exec(writer_db_, "SAVEPOINT job", job->error) && job->run(writer_db_, job->error);
        if (began && !job->ok) exec(writer_db_, "ROLLBACK TO job", ignored);
        if (began) exec(writer_db_, "RELEASE job", ignored);
        if (!began) job->error = "index: " + error;
      }
      if (began && refusals_due) {
        std::string ignored;
        exec(writer_db_, "SAVEPOINT refusals", ignored);
        if (!write_refusals(writer_db_, ignored)) exec(writer_db_, "ROLLBACK TO refusals", ignored);
        exec(writer_db_, "RELEASE refusals", ignored);
        last_flush = now;
      }
      if (began && trim_due) {
        statement_t trim(writer_db_, "DELETE FROM site_hours WHERE hour < ?");
        if (trim.bind(1, hour - site_hours_kept).run()) trimmed_hour = hour;
      }
      if (began && !exec(writer_db_, "COMMIT", error)) {
        std::string ignored;
        exec(writer_db_, "ROLLBACK", ignored);
        for (job_t* job : batch) {
          job->ok = false;
          job->error = "index: " + error;
        }
      }
    }
    lock.lock();
    for (job_t* job : batch) job->done = true;
    if (!batch.empty()) job_done_.notify_all();
    if (stopping && queue_.empty()) {
      std::lock_guard<std::mutex> refusals(refusals_mutex_);
      if (pending_refusals_.empty()) return;
    }
  }
}

bool sqlite_upload_index_t::healthy(std::string& error) {
  reader_t reader(*this);
  statement_t q(reader.db(), "SELECT COUNT(*) FROM sites");
  if (!q.step_row()) {
    error = std::string("index: ") + (reader.db() ? sqlite3_errmsg(reader.db()) : "cannot open");
    return false;
  }
  return true;
}

void sqlite_upload_index_t::record_refusal(const std::string& site, bool listed, std::int64_t when,
                                           const std::string& remote, int outcome,
                                           const std::string& reason) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(refusals_mutex_);
    auto it = pending_refusals_.find(refusal_key_t{site, remote, outcome});
    if (it == pending_refusals_.end()) {
      if (pending_refusals_.size() >= max_pending_refusals) return;
      it = pending_refusals_.emplace(refusal_key_t{site, remote, outcome}, refusal_count_t{}).first;
      it->second.first = when;
    }
    refusal_count_t& c = it->second;
    c.listed = c.listed || listed;
    c.reason = reason;
    c.first = std::min(c.first, when);
    c.last = std::max(c.last, when);
    ++c.count;
    // The writer sleeps while nothing is counted: the first count, and a map filling up, wake it.
    wake = c.count == 1 &&
           (pending_refusals_.size() == 1 || pending_refusals_.size() >= max_pending_refusals / 2);
  }
  if (wake) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_changed_.notify_all();
  }
}

bool sqlite_upload_index_t::write_refusals(sqlite3* db_, std::string& error) {
  std::map<refusal_key_t, refusal_count_t> counted;
  {
    std::lock_guard<std::mutex> lock(refusals_mutex_);
    counted.swap(pending_refusals_);
  }
  statement_t add_site(db_, "INSERT INTO sites VALUES (?, 0, 0, 0, 0) ON CONFLICT (site) DO NOTHING");
  statement_t known(db_, "SELECT 1 FROM sites WHERE site = ?");
  statement_t add(
      db_,
      "INSERT INTO refusals VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (site, remote, outcome) "
      "DO UPDATE SET reason = ?4, first = MIN(first, ?5), last = MAX(last, ?6), count = count + ?7");
  statement_t touch(db_, "UPDATE sites SET last_attempt = MAX(last_attempt, ?2) WHERE site = ?1");
  statement_t hour(db_,
                   "INSERT INTO site_hours VALUES (?1, ?2, 0, ?3) ON CONFLICT (site, hour) DO UPDATE SET "
                   "failures = failures + ?3");
  for (const auto& [key, c] : counted) {
    // A site id that is neither listed nor has stored before gets no row of its own: its refusals are
    // counted under the empty site, per address and outcome, with the id in the reason. A listed site gets
    // its row at its first attempt (the tokens file bounds how many).
    if (c.listed) {
      sqlite3_reset(add_site.handle());
      if (!add_site.bind(1, key.site).run()) break;
    }
    sqlite3_reset(known.handle());
    const bool is_known = known.bind(1, key.site).step_row();
    const std::string site = is_known ? key.site : std::string();
    const std::string text = is_known ? c.reason : "site " + key.site + ": " + c.reason;
    sqlite3_reset(add.handle());
    add.bind(1, site).bind(2, key.remote).bind(3, key.outcome).bind(4, text).bind(5, c.first).bind(6, c.last);
    if (!add.bind(7, c.count).run()) {
      error = std::string("index: ") + sqlite3_errmsg(db_);
      return false;
    }
    // Wrong tokens do not count as the site's own attempts.
    if (is_known && key.outcome != OUTCOME_REFUSED_TOKEN) {
      sqlite3_reset(touch.handle());
      sqlite3_reset(hour.handle());
      if (!touch.bind(1, key.site).bind(2, c.last).run() ||
          !hour.bind(1, key.site).bind(2, c.last / 3600).bind(3, c.count).run()) {
        error = std::string("index: ") + sqlite3_errmsg(db_);
        return false;
      }
    }
  }
  // The table is bounded: past the cap the groups seen longest ago go.
  statement_t count(db_, "SELECT COUNT(*) FROM refusals");
  if (count.step_row() && count.integer(0) > max_refusal_groups) {
    statement_t drop(
        db_,
        "DELETE FROM refusals WHERE (site, remote, outcome) IN (SELECT site, remote, outcome FROM "
        "refusals ORDER BY last LIMIT ?)");
    if (!drop.bind(1, count.integer(0) - max_refusal_groups).run()) {
      error = std::string("index: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

void sqlite_upload_index_t::flush_refusals() {
  std::string error;
  write([this](sqlite3* db, std::string& e) { return write_refusals(db, e); }, error);
}

void sqlite_upload_index_t::settle() {
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(refusals_mutex_);
    pending = !pending_refusals_.empty();
  }
  if (pending) flush_refusals();
}

bool sqlite_upload_index_t::record_stored(const stored_upload_t& upload, std::int64_t when,
                                          const std::string& remote, const zip_listing_t& listing,
                                          std::string& error, const std::vector<dump_summary_t>& dumps) {
  return write(
      [&](sqlite3* db, std::string& e) { return insert_stored(db, upload, when, remote, listing, e, dumps); },
      error);
}

bool sqlite_upload_index_t::name_taken(const std::string& site, const std::string& file_name) {
  reader_t reader(*this);
  statement_t q(reader.db(), "SELECT 1 FROM attempts WHERE site = ? AND file_name = ? AND outcome = 200");
  return q.bind(1, site).bind(2, file_name).step_row();
}

std::vector<site_summary_t> sqlite_upload_index_t::sites(const std::string& search, std::int64_t now,
                                                         std::int64_t offset, std::int64_t limit,
                                                         std::int64_t& total) {
  settle();
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  std::vector<site_summary_t> out;
  const std::string where = search.empty() ? "" : " WHERE site LIKE ?3 ESCAPE '\\'";
  statement_t count(db_, (std::string("SELECT COUNT(*) FROM sites") +
                          (search.empty() ? "" : " WHERE site LIKE ?1 ESCAPE '\\'"))
                             .c_str());
  if (!search.empty()) count.bind(1, like_pattern(search));
  total = count.step_row() ? count.integer(0) : 0;
  statement_t q(db_, ("SELECT site, last_attempt, last_upload, archives, total_size FROM sites" + where +
                      " ORDER BY last_attempt DESC, site LIMIT ?1 OFFSET ?2")
                         .c_str());
  q.bind(1, limit).bind(2, offset);
  if (!search.empty()) q.bind(3, like_pattern(search));
  while (q.step_row()) out.push_back(read_site(q));
  window_counter_t counter(db_);
  for (site_summary_t& s : out) counter.add(s, now);
  return out;
}

bool sqlite_upload_index_t::site(const std::string& name, std::int64_t now, site_summary_t& out) {
  settle();
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(db_,
                "SELECT site, last_attempt, last_upload, archives, total_size FROM sites WHERE site = ?");
  if (!q.bind(1, name).step_row()) return false;
  out = read_site(q);
  window_counter_t(db_).add(out, now);
  return true;
}

std::vector<attempt_t> sqlite_upload_index_t::uploads(const std::string& site, std::int64_t offset,
                                                      std::int64_t limit) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  std::vector<attempt_t> out;
  statement_t q(
      db_,
      (std::string("SELECT ") + ATTEMPT_COLUMNS +
       " FROM attempts WHERE site = ? AND outcome = 200 ORDER BY received DESC, id DESC LIMIT ? OFFSET ?")
          .c_str());
  q.bind(1, site).bind(2, limit).bind(3, offset);
  while (q.step_row()) out.push_back(read_attempt(q));
  return out;
}

namespace {

// The rule an entry of a filtered list passes, over the entries row e; binds ?5 (kind) and ?6 (name).
const char* const ENTRY_RULE =
    "(?5 = '' OR (?5 = 'dumps' AND e.name LIKE '%.dmp') OR (?5 = 'logs' AND e.name LIKE '%.log')) AND "
    "(?6 = '' OR e.name LIKE ?6 ESCAPE '\\')";

entry_row_t read_entry(const statement_t& q);

}  // namespace

std::vector<attempt_t> sqlite_upload_index_t::find_uploads(const std::string& site,
                                                           const upload_filter_t& filter, std::int64_t offset,
                                                           std::int64_t limit, std::int64_t& total) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  // The site's rows by time through attempts_by_site (site, outcome, received); the entry rule probes each
  // archive's entries by their primary key, stopping at the first that passes.
  const std::string where =
      std::string(
          " FROM attempts a WHERE a.site = ?1 AND a.outcome = 200 AND a.received >= ?2 AND a.received < ?3") +
      (filter.filters_entries()
           ? std::string(" AND EXISTS (SELECT 1 FROM entries e WHERE e.attempt = a.id AND ") + ENTRY_RULE +
                 ")"
           : std::string(" AND ?5 = ?6"));
  const std::string name = filter.entry_name.empty() ? std::string() : like_pattern(filter.entry_name);
  const std::string kind = filter.filters_entries() ? filter.kind : std::string();
  const std::int64_t to = filter.to == 0 ? INT64_MAX : filter.to;
  auto bind = [&](statement_t& q) {
    q.bind(1, site).bind(2, filter.from).bind(3, to).bind(5, filter.filters_entries() ? kind : std::string());
    q.bind(6, filter.filters_entries() ? name : std::string());
  };
  statement_t count(db_, ("SELECT COUNT(*) FROM (SELECT 1" + where + " LIMIT ?4)").c_str());
  bind(count);
  count.bind(4, max_counted_uploads);
  total = count.step_row() ? count.integer(0) : 0;
  std::string columns;
  for (const char* c = ATTEMPT_COLUMNS; *c != '\0'; ++c) {
    columns += *c;
    if (*c == ' ') columns += "a.";
  }
  statement_t q(
      db_,
      ("SELECT a." + columns + where + " ORDER BY a.received DESC, a.id DESC LIMIT ?4 OFFSET ?7").c_str());
  bind(q);
  q.bind(4, limit).bind(7, offset);
  std::vector<attempt_t> out;
  while (q.step_row()) out.push_back(read_attempt(q));
  return out;
}

std::vector<entry_row_t> sqlite_upload_index_t::matching_entries(std::int64_t attempt_id,
                                                                 const upload_filter_t& filter,
                                                                 std::int64_t limit) {
  reader_t reader(*this);
  statement_t q(reader.db(),
                (std::string("SELECT idx, name, size, packed, method, offset, dos_stamp FROM entries e "
                             "WHERE attempt = ?1 AND ") +
                 ENTRY_RULE + " ORDER BY idx LIMIT ?2")
                    .c_str());
  q.bind(1, attempt_id).bind(2, limit).bind(5, filter.kind);
  q.bind(6, filter.entry_name.empty() ? std::string() : like_pattern(filter.entry_name));
  std::vector<entry_row_t> out;
  while (q.step_row()) out.push_back(read_entry(q));
  return out;
}

std::vector<attempt_t> sqlite_upload_index_t::refusals(const std::string& site, std::int64_t limit) {
  settle();
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  std::vector<attempt_t> out;
  statement_t q(
      db_,
      "SELECT site, remote, outcome, reason, first, last, count FROM refusals WHERE site = ? ORDER BY "
      "last DESC LIMIT ?");
  q.bind(1, site).bind(2, limit);
  while (q.step_row()) {
    attempt_t a;
    a.site = q.text(0);
    a.remote = q.text(1);
    a.outcome = static_cast<int>(q.integer(2));
    a.reason = q.text(3);
    a.first = q.integer(4);
    a.received = q.integer(5);
    a.count = q.integer(6);
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

entry_row_t read_entry(const statement_t& q) {
  entry_row_t row;
  row.index = q.integer(0);
  row.entry.name = q.text(1);
  row.entry.uncompressed_size = static_cast<std::uint64_t>(q.integer(2));
  row.entry.compressed_size = static_cast<std::uint64_t>(q.integer(3));
  row.entry.method = static_cast<std::uint16_t>(q.integer(4));
  row.entry.local_header_offset = static_cast<std::uint64_t>(q.integer(5));
  row.entry.dos_date = static_cast<std::uint16_t>(q.integer(6) >> 16);
  row.entry.dos_time = static_cast<std::uint16_t>(q.integer(6) & 0xffff);
  return row;
}

}  // namespace

std::vector<entry_row_t> sqlite_upload_index_t::entries(std::int64_t attempt_id, std::int64_t offset,
                                                        std::int64_t limit) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  std::vector<entry_row_t> out;
  statement_t q(db_,
                "SELECT idx, name, size, packed, method, offset, dos_stamp FROM entries WHERE attempt = ? "
                "AND idx >= ? ORDER "
                "BY idx LIMIT ?");
  q.bind(1, attempt_id).bind(2, offset).bind(3, limit);
  while (q.step_row()) out.push_back(read_entry(q));
  return out;
}

bool sqlite_upload_index_t::entry(std::int64_t attempt_id, std::int64_t index, entry_row_t& out) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(
      db_,
      "SELECT idx, name, size, packed, method, offset, dos_stamp FROM entries WHERE attempt = ? AND idx = ?");
  if (!q.bind(1, attempt_id).bind(2, index).step_row()) return false;
  out = read_entry(q);
  return true;
}

std::int64_t sqlite_upload_index_t::indexed_entries(std::int64_t attempt_id) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(db_, "SELECT COUNT(*) FROM entries WHERE attempt = ?");
  return q.bind(1, attempt_id).step_row() ? q.integer(0) : 0;
}

bool sqlite_upload_index_t::find_upload(const std::string& site, const std::string& file_name,
                                        attempt_t& out) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(db_, (std::string("SELECT ") + ATTEMPT_COLUMNS +
                      " FROM attempts WHERE site = ? AND file_name = ? AND outcome = 200")
                         .c_str());
  if (!q.bind(1, site).bind(2, file_name).step_row()) return false;
  out = read_attempt(q);
  return true;
}

std::vector<attempt_t> sqlite_upload_index_t::prune_candidates(std::int64_t cutoff, std::uint64_t cap,
                                                               std::int64_t limit) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  std::vector<attempt_t> out;
  const std::string select = std::string("SELECT ") + ATTEMPT_COLUMNS + " FROM attempts WHERE outcome = 200 ";
  if (cutoff > 0) {
    statement_t q(db_, (select + "AND received < ? ORDER BY received, id LIMIT ?").c_str());
    q.bind(1, cutoff).bind(2, limit);
    while (q.step_row()) out.push_back(read_attempt(q));
  }
  if (cap > 0 && out.empty()) {
    statement_t sum(db_, "SELECT COALESCE(SUM(total_size), 0) FROM sites");
    std::uint64_t total = sum.step_row() ? static_cast<std::uint64_t>(sum.integer(0)) : 0;
    if (total > cap) {
      statement_t q(db_, (select + "ORDER BY received, id LIMIT ?").c_str());
      q.bind(1, limit);
      while (total > cap && q.step_row()) {
        out.push_back(read_attempt(q));
        total -= std::min(total, out.back().size);
      }
    }
  }
  return out;
}

bool sqlite_upload_index_t::forget_uploads(const std::vector<std::int64_t>& ids) {
  std::string error;
  return write(
      [&ids](sqlite3* db, std::string& e) {
        // The site's counts go down by what goes; its times stay what they were.
        statement_t site(
            db,
            "UPDATE sites SET archives = archives - 1, total_size = total_size - "
            "(SELECT size FROM attempts WHERE id = ?1) WHERE site = (SELECT site FROM attempts WHERE id = ?1 "
            "AND outcome = 200)");
        statement_t drop(db, "DELETE FROM attempts WHERE id = ?");
        for (std::int64_t id : ids) {
          sqlite3_reset(site.handle());
          sqlite3_reset(drop.handle());
          if (!site.bind(1, id).run() || !drop.bind(1, id).run()) {
            e = std::string("index: ") + sqlite3_errmsg(db);
            return false;
          }
        }
        return true;
      },
      error);
}

std::int64_t sqlite_upload_index_t::forget_refusals_before(std::int64_t cutoff, std::int64_t limit) {
  settle();
  std::int64_t removed = -1;
  std::string error;
  write(
      [&](sqlite3* db, std::string& e) {
        // Through the index on last: the oldest groups first, a batch at a time.
        statement_t drop(
            db,
            "DELETE FROM refusals WHERE (site, remote, outcome) IN (SELECT site, remote, outcome "
            "FROM refusals WHERE last < ? ORDER BY last LIMIT ?)");
        if (!drop.bind(1, cutoff).bind(2, limit).run()) {
          e = std::string("index: ") + sqlite3_errmsg(db);
          return false;
        }
        removed = sqlite3_changes(db);
        return true;
      },
      error);
  return removed;
}

std::vector<std::string> sqlite_upload_index_t::indexed_sites() {
  reader_t reader(*this);
  statement_t q(reader.db(), "SELECT DISTINCT site FROM attempts WHERE outcome = 200");
  std::vector<std::string> out;
  while (q.step_row()) out.push_back(q.text(0));
  return out;
}

std::vector<indexed_name_t> sqlite_upload_index_t::indexed_names(const std::string& site) {
  reader_t reader(*this);
  statement_t q(reader.db(), "SELECT id, file_name FROM attempts WHERE site = ? AND outcome = 200");
  q.bind(1, site);
  std::vector<indexed_name_t> out;
  while (q.step_row()) out.push_back(indexed_name_t{q.integer(0), q.text(1)});
  return out;
}

namespace {

const char* const DUMP_COLUMNS =
    "d.attempt, a.site, a.file_name, a.remote, COALESCE(e.name, ''), d.received, d.idx, d.readable, d.error, "
    "d.signature, d.main_module, d.main_version, d.exception_code, d.exception_name, d.exception_address, "
    "d.crash_module, d.crash_offset, d.windows, d.processor, d.crash_time, d.uptime, d.thread_id, d.damaged";
const char* const DUMP_JOIN =
    " FROM dumps d JOIN attempts a ON a.id = d.attempt LEFT JOIN entries e ON e.attempt = d.attempt AND "
    "e.idx "
    "= d.idx";

// Reads the DUMP_COLUMNS from column first on.
dump_row_t read_dump(const statement_t& q, int first) {
  dump_row_t row;
  int i = first;
  row.attempt = q.integer(i++);
  row.site = q.text(i++);
  row.file_name = q.text(i++);
  row.remote = q.text(i++);
  row.entry_name = q.text(i++);
  row.received = q.integer(i++);
  dump_summary_t& d = row.summary;
  d.index = q.integer(i++);
  d.readable = q.integer(i++) != 0;
  d.error = q.text(i++);
  d.signature = q.text(i++);
  d.main_module = q.text(i++);
  d.main_version = q.text(i++);
  d.exception_code = q.integer(i++);
  d.exception_name = q.text(i++);
  d.exception_address = static_cast<std::uint64_t>(q.integer(i++));
  d.crash_module = q.text(i++);
  d.crash_offset = static_cast<std::uint64_t>(q.integer(i++));
  d.windows = q.text(i++);
  d.processor = q.text(i++);
  d.crash_time = q.integer(i++);
  d.uptime = q.integer(i++);
  d.thread_id = q.integer(i++);
  d.damaged = q.text(i++);
  return row;
}

}  // namespace

bool sqlite_upload_index_t::dump(std::int64_t attempt_id, std::int64_t index, dump_row_t& out) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(
      db_,
      (std::string("SELECT ") + DUMP_COLUMNS + DUMP_JOIN + " WHERE d.attempt = ? AND d.idx = ?").c_str());
  if (!q.bind(1, attempt_id).bind(2, index).step_row()) return false;
  out = read_dump(q, 0);
  return true;
}

std::vector<dump_row_t> sqlite_upload_index_t::dumps(const dump_filter_t& filter, std::int64_t offset,
                                                     std::int64_t limit, std::int64_t& total) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  const std::string where = std::string(" WHERE d.received >= ?1") +
                            (filter.site.empty() ? "" : " AND a.site = ?2") +
                            (filter.crash_module.empty() ? "" : " AND d.crash_module = ?3") +
                            (filter.by_signature ? " AND d.signature = ?4" : "");
  auto bind = [&](statement_t& q) {
    q.bind(1, filter.since);
    if (!filter.site.empty()) q.bind(2, filter.site);
    if (!filter.crash_module.empty()) q.bind(3, filter.crash_module);
    if (filter.by_signature) q.bind(4, filter.signature);
  };
  statement_t count(db_,
                    ("SELECT COUNT(*) FROM dumps d JOIN attempts a ON a.id = d.attempt" + where).c_str());
  bind(count);
  total = count.step_row() ? count.integer(0) : 0;
  statement_t q(db_, (std::string("SELECT ") + DUMP_COLUMNS + DUMP_JOIN + where +
                      " ORDER BY d.received DESC, d.attempt DESC, d.idx LIMIT ?5 OFFSET ?6")
                         .c_str());
  bind(q);
  q.bind(5, limit).bind(6, offset);
  std::vector<dump_row_t> out;
  while (q.step_row()) out.push_back(read_dump(q, 0));
  return out;
}

std::vector<crash_group_t> sqlite_upload_index_t::crash_groups(std::int64_t since, std::int64_t offset,
                                                               std::int64_t limit, std::int64_t& total) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t count(db_, "SELECT COUNT(DISTINCT signature) FROM dumps WHERE received >= ?");
  total = count.bind(1, since).step_row() ? count.integer(0) : 0;
  // With one MAX() in the query, SQLite takes the other plain columns from the row that holds it: the
  // group's newest dump.
  statement_t q(db_, (std::string("SELECT d.signature, COUNT(*), COUNT(DISTINCT a.site), COUNT(DISTINCT "
                                  "a.site || char(10) || a.remote), MIN(d.received), MAX(d.received), ") +
                      DUMP_COLUMNS + DUMP_JOIN +
                      " WHERE d.received >= ? GROUP BY d.signature ORDER BY COUNT(*) DESC, d.signature LIMIT "
                      "? OFFSET ?")
                         .c_str());
  q.bind(1, since).bind(2, limit).bind(3, offset);
  std::vector<crash_group_t> out;
  while (q.step_row()) {
    crash_group_t g;
    g.signature = q.text(0);
    g.count = q.integer(1);
    g.sites = q.integer(2);
    g.pcs = q.integer(3);
    g.first = q.integer(4);
    g.last = q.integer(5);
    g.example = read_dump(q, 6);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> sqlite_upload_index_t::crash_modules(const std::string& site, std::int64_t limit) {
  reader_t reader(*this);
  sqlite3* const db_ = reader.db();
  statement_t q(
      db_,
      "SELECT DISTINCT d.crash_module FROM dumps d JOIN attempts a ON a.id = d.attempt WHERE a.site = ? "
      "AND d.crash_module <> '' ORDER BY d.crash_module LIMIT ?");
  q.bind(1, site).bind(2, limit);
  std::vector<std::string> out;
  while (q.step_row()) out.push_back(q.text(0));
  return out;
}

bool sqlite_upload_index_t::reindex(const std::vector<stored_upload_t>& found, const archive_reader_t& read,
                                    std::string& error) {
  settle();
  return write(
      [&](sqlite3* db, std::string& e) {
        if (!exec(db, "DELETE FROM attempts WHERE outcome = 200", e)) return false;
        for (const stored_upload_t& upload : found) {
          zip_listing_t listing;
          std::vector<dump_summary_t> dumps;
          read(upload, listing, dumps);
          if (!insert_stored(db, upload, upload.modified, "", listing, e, dumps)) return false;
        }
        return exec(db,
                    "DELETE FROM sites; INSERT INTO sites SELECT site, MAX(received), COALESCE(MAX(CASE WHEN "
                    "outcome = 200 THEN received END), 0), SUM(outcome = 200), SUM(CASE WHEN outcome = 200 "
                    "THEN size ELSE 0 END) FROM attempts GROUP BY site",
                    e) &&
               exec(db, REBUILD_SITE_HOURS, e);
      },
      error);
}

}  // namespace receiver
