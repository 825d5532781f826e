/*
 * Keeps an SQLite index of the archives the receiver stored and of the refused attempts, so
 * listings, per-site summaries, crash-dump searches and pruning need no walk of the data folder.
 * Every public method takes mutex_ for the whole call, and each write runs in one BEGIN IMMEDIATE
 * transaction, so a failure rolls back all of its rows. insert_stored() writes an upload's
 * attempts row, its entries, its dumps and its site totals, and is run only inside such a
 * transaction held by record_stored() or reindex(). Each query goes through statement_t, which
 * finalises its statement on scope exit, and the read_* helpers turn a row back into a struct by
 * column position.
 */
#include "tools/log_receiver/upload_index.h"

#include <algorithm>
#include <utility>

namespace receiver {
namespace {

// Runs on every open. foreign_keys is a per-connection setting, so it must be set here for the ON
// DELETE CASCADE of entries and dumps to work. The closing INSERT and DELETE fold any refused
// attempts still in attempts into refusals groups. Once they are gone, a later open finds nothing
// to move, so the step can run again without effect. The partial unique index allows one stored
// row per site and file name; a second insert of the same pair fails.
const char* const SCHEMA = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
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
)sql";

// Column order matches the indexes read_attempt() reads, so the two must change together.
const char* const ATTEMPT_COLUMNS =
    "id, site, received, remote, outcome, reason, file_name, size, entry_count, packed, unpacked, "
    "listing_error";

// One prepared statement, finalised when it goes out of scope.
class statement_t {
 public:
  // On a prepare failure stmt_ stays null, and step_row() and run() then return false, so callers
  // see the failure at the step.
  statement_t(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // sqlite3_finalize() of a null handle is a no-op, so a failed prepare needs no special case.
  ~statement_t() { sqlite3_finalize(stmt_); }
  statement_t(const statement_t&) = delete;
  statement_t& operator=(const statement_t&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  statement_t& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  statement_t& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. That lets callers bind temporaries such as
    // like_pattern(search), which are destroyed before the step.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  sqlite3_stmt* handle() const { return stmt_; }
  // True only while a row is available, so it serves both as a while-loop condition and as an "is
  // there a row" test.
  bool step_row() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
  // For statements that return no rows. It fails if a statement yields a row, as well as on
  // errors.
  bool run() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_DONE; }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string text(int i) const {
    // The text is read before its byte count, so the count describes the returned form. A NULL
    // column gives an empty string.
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Expects a row selected with ATTEMPT_COLUMNS, in that order. Sizes are stored as signed 64-bit
// values and cast back.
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

// Counts of the last day and week for one site, from its rows in that window only.
void add_window_counts(sqlite3* db, site_summary_t& s, std::int64_t now) {
  // One pass over the site's stored rows from the last week. received >= ?2 evaluates to 0 or 1,
  // so its SUM counts the last day. COALESCE turns the NULL of an empty SUM into 0. With now =
  // 1000000 the day starts at 913600 and the week at 395200. A row received at 900000 therefore
  // counts toward the week but not the day.
  statement_t q(
      db,
      "SELECT COALESCE(SUM(received >= ?2), 0), COUNT(*) FROM attempts WHERE site = ?1 AND outcome = 200 "
      "AND received >= ?3");
  q.bind(1, s.site).bind(2, now - 86400).bind(3, now - 7 * 86400);
  if (q.step_row()) {
    s.uploads_day = q.integer(0);
    s.uploads_week = q.integer(1);
  }
  // Refusals are kept as counts per address and outcome, so a window holds the groups last seen in it.
  // Wrong tokens are left out: anyone can send them, and they say nothing about the site's own uploads.
  statement_t f(db,
                "SELECT COALESCE(SUM(CASE WHEN last >= ?2 THEN count END), 0), COALESCE(SUM(count), 0) FROM "
                "refusals WHERE site = ?1 AND outcome <> 401 AND last >= ?3");
  // A group counts whole in the day window when its last refusal is in that day, even if its
  // earlier refusals are older.
  f.bind(1, s.site).bind(2, now - 86400).bind(3, now - 7 * 86400);
  if (f.step_row()) {
    s.failures_day = f.integer(0);
    s.failures_week = f.integer(1);
  }
}

// Expects the columns site, last_attempt, last_upload, archives, total_size in that order. The
// window counts stay unset until add_window_counts() fills them.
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
  // Example: the search a_b% becomes %a\_b\%%, a substring match with the ESCAPE '\' used by
  // sites(). The backslash itself is escaped, so a search cannot end with a dangling escape.
  std::string p = "%";
  for (char c : search) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

upload_index_t::~upload_index_t() {
  // db_ may be set even after a failed open(), so it is closed here in either case.
  if (db_ != nullptr) sqlite3_close(db_);
}

bool upload_index_t::exec(const char* sql, std::string& error) {
  char* message = nullptr;
  // sqlite3_exec() runs every statement in the text in turn, which lets SCHEMA and scripts such as
  // rebuild_sites() be passed whole. It stops at the first failing statement.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite and must be released with sqlite3_free(), which accepts
    // null.
    error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool upload_index_t::open(const std::string& path, std::string& error) {
  // NOMUTEX leaves the connection unserialised by SQLite. Each method therefore locks mutex_ so
  // that only one thread uses db_ at a time.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // db_ is null only when SQLite could not allocate the connection, and then no error message
    // can be read from it.
    error = "cannot open the index " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  // Waits up to 5000 ms for a lock held by another connection before a statement fails with a busy
  // error.
  sqlite3_busy_timeout(db_, 5000);
  if (!exec(SCHEMA, error)) {
    error = "cannot set up the index " + path + ": " + error;
    return false;
  }
  return true;
}

// A cheap read that fails when the file or schema cannot be used.
bool upload_index_t::healthy(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  statement_t q(db_, "SELECT COUNT(*) FROM sites");
  if (!q.step_row()) {
    error = std::string("index: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool upload_index_t::record_refusal(const std::string& site, bool listed, std::int64_t when,
                                    const std::string& remote, int outcome, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  // IMMEDIATE takes the write lock up front, so the read of sites below and the writes that depend
  // on it cannot interleave with another writer.
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  // A site id that is neither listed nor has stored before gets no row of its own: its refusals are
  // counted under the empty site, per address and outcome, with the id in the reason. A listed site gets
  // its row at its first attempt (the tokens file bounds how many).
  bool ok = true;
  if (listed) {
    // Inserted with zero counts and times. The touch step below then sets last_attempt, unless the
    // refusal is a wrong token.
    statement_t add_site(db_, "INSERT INTO sites VALUES (?, 0, 0, 0, 0) ON CONFLICT (site) DO NOTHING");
    ok = add_site.bind(1, site).run();
  }
  statement_t known(db_, "SELECT 1 FROM sites WHERE site = ?");
  const bool is_known = known.bind(1, site).step_row();
  const std::string key = is_known ? site : std::string();
  // Example: an unknown site x refused for "too large" is kept under site "" with the reason "site
  // x: too large".
  const std::string text = is_known ? reason : "site " + site + ": " + reason;
  statement_t add(
      db_,
      "INSERT INTO refusals VALUES (?1, ?2, ?3, ?4, ?5, ?5, 1) ON CONFLICT (site, remote, outcome) "
      "DO UPDATE SET reason = ?4, last = MAX(last, ?5), count = count + 1");
  ok = ok && add.bind(1, key).bind(2, remote).bind(3, outcome).bind(4, text).bind(5, when).run();
  // The table is bounded: past the cap the groups seen longest ago go.
  if (ok) {
    statement_t count(db_, "SELECT COUNT(*) FROM refusals");
    if (count.step_row() && count.integer(0) > max_refusal_groups) {
      statement_t drop(
          db_,
          "DELETE FROM refusals WHERE (site, remote, outcome) IN (SELECT site, remote, outcome FROM "
          "refusals ORDER BY last LIMIT ?)");
      // Example: with a cap of 1000 and 1003 groups, the three groups with the smallest last are
      // deleted. The group just written is normally the newest, so it stays.
      ok = drop.bind(1, count.integer(0) - max_refusal_groups).run();
    }
  }
  // Wrong tokens do not count as the site's own attempts.
  if (ok && is_known && outcome != OUTCOME_REFUSED_TOKEN) {
    statement_t touch(db_, "UPDATE sites SET last_attempt = MAX(last_attempt, ?2) WHERE site = ?1");
    ok = touch.bind(1, site).bind(2, when).run();
  }
  // Commits only when every step worked. A failed step rolls back the new site row as well. A
  // failed COMMIT also makes the call return false.
  return exec(ok ? "COMMIT" : "ROLLBACK", error) && ok;
}

// Needs mutex_ held and a transaction open; it begins and commits nothing itself. On the first
// failed step it returns false with error set, and the caller must roll back. A second stored row
// with the same site and file name fails on the unique index.
bool upload_index_t::insert_stored(const stored_upload_t& upload, std::int64_t when,
                                   const std::string& remote, const zip_listing_t& listing,
                                   std::string& error, const std::vector<dump_summary_t>& dumps) {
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
  // The new attempt's rowid. It keys the entries and dumps rows, and deleting the attempt cascades
  // to them.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  std::int64_t index = 0;
  // An archive's first max_indexed_entries entries are indexed; the rest are counted (entry_count) and
  // reached through the download.
  statement_t entry(db_, "INSERT INTO entries VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (const zip_entry_t& e : listing.entries) {
    if (index >= max_indexed_entries) break;
    // One prepared statement is reused for each entry. Reset clears its last run, and every
    // parameter is bound again before the next.
    sqlite3_reset(entry.handle());
    // Example: with max_indexed_entries at 1000 and an archive of 5000 entries, idx runs 0 to 999
    // while entry_count keeps 5000.
    entry.bind(1, id)
        .bind(2, index++)
        .bind(3, e.name)
        .bind(4, e.uncompressed_size)
        .bind(5, e.compressed_size);
    entry.bind(6, e.method).bind(7, e.local_header_offset);
    if (!entry.run()) {
      error = std::string("index: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  statement_t dump(db_, "INSERT INTO dumps VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const dump_summary_t& d : dumps) {
    sqlite3_reset(dump.handle());
    // The attempt's time is copied into each dump, so dumps_by_time and the dump queries can
    // filter on d.received without reading attempts.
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
  // A new site starts with this upload as both its last attempt and last upload, one archive and
  // this size. An existing site adds to its totals, and MAX keeps its times from moving back when
  // older files are indexed again.
  statement_t upsert(db_,
                     "INSERT INTO sites VALUES (?1, ?2, ?2, 1, ?3) ON CONFLICT (site) DO UPDATE SET "
                     "last_attempt = MAX(last_attempt, ?2), last_upload = MAX(last_upload, ?2), "
                     "archives = archives + 1, total_size = total_size + ?3");
  if (!upsert.bind(1, upload.site).bind(2, when).bind(3, static_cast<std::int64_t>(upload.size)).run()) {
    error = std::string("index: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool upload_index_t::record_stored(const stored_upload_t& upload, std::int64_t when,
                                   const std::string& remote, const zip_listing_t& listing,
                                   std::string& error, const std::vector<dump_summary_t>& dumps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  bool ok = insert_stored(upload, when, remote, listing, error, dumps);
  std::string ignored;
  // On failure the rollback's message goes to ignored, so error keeps the message of the step that
  // failed. On success a failed COMMIT writes its own message into error.
  return exec(ok ? "COMMIT" : "ROLLBACK", ok ? error : ignored) && ok;
}

std::vector<site_summary_t> upload_index_t::sites(const std::string& search, std::int64_t now,
                                                  std::int64_t offset, std::int64_t limit,
                                                  std::int64_t& total) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<site_summary_t> out;
  // The count and the page use different placeholder numbers for the pattern: ?1 in the count, and
  // ?3 in the page, where ?1 and ?2 are the limit and offset.
  const std::string where = search.empty() ? "" : " WHERE site LIKE ?3 ESCAPE '\\'";
  statement_t count(db_, (std::string("SELECT COUNT(*) FROM sites") +
                          (search.empty() ? "" : " WHERE site LIKE ?1 ESCAPE '\\'"))
                             .c_str());
  if (!search.empty()) count.bind(1, like_pattern(search));
  // total covers every matching site, not just the page, so callers can page with offset and
  // limit.
  total = count.step_row() ? count.integer(0) : 0;
  statement_t q(db_, ("SELECT site, last_attempt, last_upload, archives, total_size FROM sites" + where +
                      " ORDER BY last_attempt DESC, site LIMIT ?1 OFFSET ?2")
                         .c_str());
  q.bind(1, limit).bind(2, offset);
  if (!search.empty()) q.bind(3, like_pattern(search));
  while (q.step_row()) out.push_back(read_site(q));
  // Two more queries per returned site, so the page size bounds the work.
  for (site_summary_t& s : out) add_window_counts(db_, s, now);
  return out;
}

bool upload_index_t::site(const std::string& name, std::int64_t now, site_summary_t& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  statement_t q(db_,
                "SELECT site, last_attempt, last_upload, archives, total_size FROM sites WHERE site = ?");
  // False for a site with no row. That holds for a site that was never listed and never stored,
  // even if refusals exist under the empty site.
  if (!q.bind(1, name).step_row()) return false;
  out = read_site(q);
  add_window_counts(db_, out, now);
  return true;
}

std::vector<attempt_t> upload_index_t::uploads(const std::string& site, std::int64_t offset,
                                               std::int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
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

// Pass the empty site to list the refusals of ids that are neither listed nor stored.
std::vector<attempt_t> upload_index_t::refusals(const std::string& site, std::int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<attempt_t> out;
  statement_t q(
      db_,
      "SELECT site, remote, outcome, reason, first, last, count FROM refusals WHERE site = ? ORDER BY "
      "last DESC LIMIT ?");
  q.bind(1, site).bind(2, limit);
  // Each group comes back as an attempt_t: received holds its last time, first its first, and
  // count how many refusals it merged. The stored-upload fields stay at their defaults.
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

// Expects the columns idx, name, size, packed, method, offset in that order.
entry_row_t read_entry(const statement_t& q) {
  entry_row_t row;
  row.index = q.integer(0);
  row.entry.name = q.text(1);
  row.entry.uncompressed_size = static_cast<std::uint64_t>(q.integer(2));
  row.entry.compressed_size = static_cast<std::uint64_t>(q.integer(3));
  row.entry.method = static_cast<std::uint16_t>(q.integer(4));
  row.entry.local_header_offset = static_cast<std::uint64_t>(q.integer(5));
  return row;
}

}  // namespace

// offset is compared with idx, not used as a row offset. Because idx runs from 0 without gaps, the
// two agree.
std::vector<entry_row_t> upload_index_t::entries(std::int64_t attempt_id, std::int64_t offset,
                                                 std::int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<entry_row_t> out;
  statement_t q(
      db_,
      "SELECT idx, name, size, packed, method, offset FROM entries WHERE attempt = ? AND idx >= ? ORDER "
      "BY idx LIMIT ?");
  q.bind(1, attempt_id).bind(2, offset).bind(3, limit);
  while (q.step_row()) out.push_back(read_entry(q));
  return out;
}

bool upload_index_t::entry(std::int64_t attempt_id, std::int64_t index, entry_row_t& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  statement_t q(db_,
                "SELECT idx, name, size, packed, method, offset FROM entries WHERE attempt = ? AND idx = ?");
  if (!q.bind(1, attempt_id).bind(2, index).step_row()) return false;
  out = read_entry(q);
  return true;
}

// Never more than max_indexed_entries, even when entry_count is larger.
std::int64_t upload_index_t::indexed_entries(std::int64_t attempt_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  statement_t q(db_, "SELECT COUNT(*) FROM entries WHERE attempt = ?");
  return q.bind(1, attempt_id).step_row() ? q.integer(0) : 0;
}

bool upload_index_t::find_upload(const std::string& site, const std::string& file_name, attempt_t& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The partial unique index allows at most one such row.
  statement_t q(db_, (std::string("SELECT ") + ATTEMPT_COLUMNS +
                      " FROM attempts WHERE site = ? AND file_name = ? AND outcome = 200")
                         .c_str());
  if (!q.bind(1, site).bind(2, file_name).step_row()) return false;
  out = read_attempt(q);
  return true;
}

// Only picks rows; deleting the files and calling forget_upload() is left to the caller. Age comes
// first: the size cap is tried only when no row is older than cutoff. A zero cutoff or cap turns
// that test off, and limit bounds either list.
std::vector<attempt_t> upload_index_t::prune_candidates(std::int64_t cutoff, std::uint64_t cap,
                                                        std::int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<attempt_t> out;
  const std::string select = std::string("SELECT ") + ATTEMPT_COLUMNS + " FROM attempts WHERE outcome = 200 ";
  if (cutoff > 0) {
    statement_t q(db_, (select + "AND received < ? ORDER BY received, id LIMIT ?").c_str());
    q.bind(1, cutoff).bind(2, limit);
    while (q.step_row()) out.push_back(read_attempt(q));
  }
  if (cap > 0 && out.empty()) {
    statement_t sum(db_, "SELECT COALESCE(SUM(total_size), 0) FROM sites");
    // The total comes from the sites table, so it is only as current as those sums.
    std::uint64_t total = sum.step_row() ? static_cast<std::uint64_t>(sum.integer(0)) : 0;
    if (total > cap) {
      statement_t q(db_, (select + "ORDER BY received, id LIMIT ?").c_str());
      q.bind(1, limit);
      // Example: total 10 GB, cap 8 GB, oldest sizes 1 GB then 1.5 GB. After the first, 9 GB is
      // still above the cap; after the second, 7.5 GB is not. Two rows are returned. std::min
      // keeps the unsigned total from wrapping when a row's size is larger than what is left.
      while (total > cap && q.step_row()) {
        out.push_back(read_attempt(q));
        total -= std::min(total, out.back().size);
      }
    }
  }
  return out;
}

bool upload_index_t::forget_upload(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  // Must run before the delete, because both subqueries read the attempts row. After the delete
  // they would yield NULL.
  statement_t site(
      db_,
      "UPDATE sites SET archives = archives - 1, total_size = total_size - "
      "(SELECT size FROM attempts WHERE id = ?1) WHERE site = (SELECT site FROM attempts WHERE id = ?1)");
  bool ok = site.bind(1, id).run();
  statement_t drop(db_, "DELETE FROM attempts WHERE id = ?");
  // The delete cascades to the upload's entries and dumps rows, through foreign_keys set on this
  // connection in SCHEMA.
  ok = ok && drop.bind(1, id).run();
  return exec(ok ? "COMMIT" : "ROLLBACK", error) && ok;
}

bool upload_index_t::forget_refusals_before(std::int64_t cutoff) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A single statement, so it commits by itself without a BEGIN.
  statement_t drop(db_, "DELETE FROM refusals WHERE last < ?");
  return drop.bind(1, cutoff).run();
}

void upload_index_t::rebuild_sites() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  // Recomputes every site row from attempts alone. Refusal times do not enter last_attempt, and a
  // site with no attempts row loses its row. Any error is dropped.
  exec(
      "BEGIN IMMEDIATE; DELETE FROM sites; "
      "INSERT INTO sites SELECT site, MAX(received), COALESCE(MAX(CASE WHEN outcome = 200 THEN received "
      "END), 0), "
      "SUM(outcome = 200), SUM(CASE WHEN outcome = 200 THEN size ELSE 0 END) FROM attempts GROUP BY site; "
      "COMMIT",
      error);
}

namespace {

// The dump, its archive's site, file name and remote, and the archive entry's name. This list
// makes 23 columns, read in order by read_dump().
const char* const DUMP_COLUMNS =
    "d.attempt, a.site, a.file_name, a.remote, COALESCE(e.name, ''), d.received, d.idx, d.readable, d.error, "
    "d.signature, d.main_module, d.main_version, d.exception_code, d.exception_name, d.exception_address, "
    "d.crash_module, d.crash_offset, d.windows, d.processor, d.crash_time, d.uptime, d.thread_id, d.damaged";
// LEFT JOIN, because a dump whose entry lies past the indexed entries has no entries row; its
// entry name then comes back empty through the COALESCE in DUMP_COLUMNS.
const char* const DUMP_JOIN =
    " FROM dumps d JOIN attempts a ON a.id = d.attempt LEFT JOIN entries e ON e.attempt = d.attempt AND "
    "e.idx "
    "= d.idx";

// Reads the DUMP_COLUMNS from column first on.
dump_row_t read_dump(const statement_t& q, int first) {
  dump_row_t row;
  // first is 0 for a plain dump row, and 6 in crash_groups(), where six aggregate columns come
  // first.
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

bool upload_index_t::dump(std::int64_t attempt_id, std::int64_t index, dump_row_t& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  statement_t q(
      db_,
      (std::string("SELECT ") + DUMP_COLUMNS + DUMP_JOIN + " WHERE d.attempt = ? AND d.idx = ?").c_str());
  if (!q.bind(1, attempt_id).bind(2, index).step_row()) return false;
  out = read_dump(q, 0);
  return true;
}

std::vector<dump_row_t> upload_index_t::dumps(const dump_filter_t& filter, std::int64_t offset,
                                              std::int64_t limit, std::int64_t& total) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Fixed placeholder numbers let one bind lambda serve both queries: ?1 since, ?2 site, ?3
  // module, ?4 signature, ?5 and ?6 the page. A filter that is off leaves its number out of both
  // the SQL and the binds. by_signature is its own flag, so an empty signature can still be
  // selected.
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
  // The count leaves out the entries join. That join matches at most one row per dump through its
  // primary key, so it cannot change the count.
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

std::vector<crash_group_t> upload_index_t::crash_groups(std::int64_t since, std::int64_t offset,
                                                        std::int64_t limit, std::int64_t& total) {
  std::lock_guard<std::mutex> lock(mutex_);
  // total is the number of distinct signatures since since, so it can page the groups.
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
  // Groups are ordered by dump count, largest first, with the signature breaking ties so pages
  // stay stable.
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

std::vector<std::string> upload_index_t::crash_modules(const std::string& site, std::int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty module names are left out. The list is sorted by name and bounded by limit.
  statement_t q(
      db_,
      "SELECT DISTINCT d.crash_module FROM dumps d JOIN attempts a ON a.id = d.attempt WHERE a.site = ? "
      "AND d.crash_module <> '' ORDER BY d.crash_module LIMIT ?");
  q.bind(1, site).bind(2, limit);
  std::vector<std::string> out;
  while (q.step_row()) out.push_back(q.text(0));
  return out;
}

bool upload_index_t::reindex(const upload_store_t& store, std::string& error, std::size_t& count) {
  // The archive list is read before mutex_ is taken. The listing and dump reads below run under
  // the lock.
  std::vector<stored_upload_t> found = store.list();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One transaction holds both the clearing and the re-inserts. Any failure rolls back to the
    // index as it was, and the deleted rows cascade their entries and dumps.
    if (!exec("BEGIN IMMEDIATE; DELETE FROM attempts WHERE outcome = 200", error)) return false;
    count = 0;
    for (const stored_upload_t& upload : found) {
      const zip_listing_t listing = read_zip_listing_file(upload.path, max_indexed_entries);
      // The file's modification time stands as its received time and the remote is left empty.
      // insert_stored() still adds to the site totals, which rebuild_sites() recomputes
      // afterwards.
      if (!insert_stored(upload, upload.modified, "", listing, error,
                         read_dump_summaries(upload.path, listing, max_indexed_entries))) {
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
      }
      ++count;
    }
    if (!exec("COMMIT", error)) return false;
  }
  // Called after the block closes, because it takes mutex_ itself and std::mutex cannot be locked
  // twice by one thread.
  rebuild_sites();
  return true;
}

}  // namespace receiver
