#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/log_receiver/crash_summary.h"
#include "tools/log_receiver/postgres/pg_pool.h"

namespace receiver::pg {

// The upload index in PostgreSQL, for many receivers at once. Uploads are partitioned by the UTC day they
// were received on (one table per day, made when its first upload comes), so retention drops whole days;
// an archive's entries are one JSON array in its row. Per-site totals are kept in a table of their own, so
// the sites page reads one row per site. The schema is made, and brought up to date, by whichever receiver
// starts first (a version table, under an advisory lock).

struct pg_entry_t {
  std::string name;  // raw bytes, as in the archive
  std::uint64_t size = 0, packed = 0;
  int method = 0;            // 0 stored, 8 deflated
  std::uint64_t offset = 0;  // of its local header in the archive
};

struct pg_upload_t {
  std::int64_t id = 0;
  std::string site, file_name, remote;
  std::int64_t received = 0;  // seconds since 1970
  std::uint64_t size = 0, packed = 0, unpacked = 0;
  std::int64_t entry_count = 0;  // in the archive; the row holds up to the indexed limit of them
  std::string listing_error;
  std::vector<pg_entry_t> entries;    // record_stored: what to keep; reads: empty (entries() gives them)
  std::vector<dump_summary_t> dumps;  // record_stored: its crash dumps' summaries
};

struct pg_refusal_t {
  std::string site, remote, reason;
  int outcome = 0;
  std::int64_t first = 0, last = 0, count = 0;
};

struct pg_site_t {
  std::string site;
  std::int64_t last_attempt = 0, last_upload = 0, archives = 0;
  std::uint64_t total_size = 0;
  std::int64_t uploads_day = 0, failures_day = 0, uploads_week = 0, failures_week = 0;
};

enum class record_result_t { recorded, taken, failed };

// A session-level advisory lock held on a connection of its own for as long as this lives: "one pruner at a
// time" across receivers. If that connection breaks the server lets go of the lock, so held() checks it.
class pg_advisory_lock_t {
 public:
  pg_advisory_lock_t() = default;
  pg_advisory_lock_t(pg_advisory_lock_t&&) = default;
  pg_advisory_lock_t& operator=(pg_advisory_lock_t&&) = default;
  ~pg_advisory_lock_t();

  // False, without waiting, when another session holds the lock (error stays empty) or on an error.
  static bool try_take(pg_pool_t& pool, std::int64_t key, pg_advisory_lock_t& out, std::string& error);
  // Still ours: the connection is alive and holds the lock.
  bool held();

 private:
  pg_lease_t lease_;
  std::int64_t key_ = 0;
};

// The advisory lock keys this index uses.
constexpr std::int64_t schema_lock_key = 0x6c6f675f736368;     // migrations
constexpr std::int64_t pruner_lock_key = 0x6c6f675f707275;     // retention and reconciliation
constexpr std::int64_t partition_lock_key = 0x6c6f675f706172;  // making a day's table

class pg_index_t {
 public:
  static constexpr int schema_version = 2;

  explicit pg_index_t(pg_pool_t& pool) : pool_(pool) {}

  // Creates or migrates the schema; false when the database holds a newer schema than this build knows.
  bool open(std::string& error);

  // A stored archive; taken when that site already has an archive of that name received the same day.
  record_result_t record_stored(const pg_upload_t& upload, std::int64_t& id, std::string& error);
  // A refused attempt, grouped per site, address and outcome (count, first and last seen). A listed site
  // (one the tokens file names) gets a row in the sites list even before it stores anything.
  bool record_refusal(const std::string& site, bool listed, std::int64_t when, const std::string& remote,
                      int outcome, const std::string& reason, std::string& error);

  // Sites whose id contains search (every site when empty), most recent attempt first, with the uploads and
  // refusals of the last 24 hours and 7 days before now; total: how many match.
  bool sites(const std::string& search, std::int64_t now, std::int64_t offset, std::int64_t limit,
             std::vector<pg_site_t>& out, std::int64_t& total, std::string& error);
  // One site's stored uploads, newest first.
  bool uploads(const std::string& site, std::int64_t offset, std::int64_t limit,
               std::vector<pg_upload_t>& out, std::string& error);
  bool refusals(const std::string& site, std::int64_t limit, std::vector<pg_refusal_t>& out,
                std::string& error);
  // Whether a stored upload of that name was received on that day (YYYY-MM-DD): what a reconciler asks of
  // each object in the store before it removes one that has no row.
  bool has_upload(const std::string& day, const std::string& site, const std::string& file_name, bool& found,
                  std::string& error);
  // An upload's indexed entries from index offset on, at most limit.
  bool entries(std::int64_t upload_id, std::int64_t offset, std::int64_t limit, std::vector<pg_entry_t>& out,
               std::string& error);

  // Drops every day that ended at or before cutoff (seconds since 1970), with its uploads, and the refusals
  // last seen before cutoff; the sites' totals lose what went. days receives the dropped days (YYYY-MM-DD),
  // whose archives the store removes. Safe to run again after a crash part-way. Take pruner_lock_key first
  // when several receivers share the database.
  bool prune_before(std::int64_t cutoff, std::vector<std::string>& days, std::string& error);

  // The UTC day (YYYY-MM-DD) of a time.
  static std::string day_of(std::int64_t when);

 private:
  bool ensure_day(pg_lease_t& lease, const std::string& day, std::string& error);

  pg_pool_t& pool_;
  std::mutex days_mutex_;
  std::vector<std::string> known_days_;
};

}  // namespace receiver::pg
