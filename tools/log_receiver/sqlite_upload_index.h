// The upload index in an SQLite database (write-ahead log). One writer thread owns the only connection that
// writes: stored archives, refusal counts and the pruner's batches queue up for it, and it commits what
// has gathered in one transaction (group commit), so one flush of the log serves many uploads. Pages read
// through a pool of read-only connections, which never wait for the writer. Refusals are counted in memory
// and written in batches about once a second (at once when a page asks for them).
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tools/log_receiver/upload_index.h"

namespace receiver {

class sqlite_upload_index_t : public upload_index_t {
 public:
  sqlite_upload_index_t() = default;
  ~sqlite_upload_index_t() override;
  sqlite_upload_index_t(const sqlite_upload_index_t&) = delete;
  sqlite_upload_index_t& operator=(const sqlite_upload_index_t&) = delete;

  // durable: a commit is flushed to disk before record_stored() returns (synchronous = FULL); otherwise
  // the last commits may be lost to a power cut (not to a crash of the process).
  bool open(const std::string& path, std::string& error, bool durable = true);
  // Writes what is still counted in memory and stops the writer; the destructor does it too.
  void close();

  bool healthy(std::string& error) override;
  void record_refusal(const std::string& site, bool listed, std::int64_t when, const std::string& remote,
                      int outcome, const std::string& reason) override;
  bool record_stored(const stored_upload_t& upload, std::int64_t when, const std::string& remote,
                     const zip_listing_t& listing, std::string& error,
                     const std::vector<dump_summary_t>& dumps = {}) override;
  bool name_taken(const std::string& site, const std::string& file_name) override;

  std::vector<site_summary_t> sites(const std::string& search, std::int64_t now, std::int64_t offset,
                                    std::int64_t limit, std::int64_t& total) override;
  bool site(const std::string& name, std::int64_t now, site_summary_t& out) override;
  std::vector<attempt_t> uploads(const std::string& site, std::int64_t offset, std::int64_t limit) override;
  std::vector<attempt_t> find_uploads(const std::string& site, const upload_filter_t& filter,
                                      std::int64_t offset, std::int64_t limit, std::int64_t& total) override;
  std::vector<entry_row_t> matching_entries(std::int64_t attempt_id, const upload_filter_t& filter,
                                            std::int64_t limit) override;
  std::vector<attempt_t> refusals(const std::string& site, std::int64_t limit) override;
  std::vector<entry_row_t> entries(std::int64_t attempt_id, std::int64_t offset, std::int64_t limit) override;
  bool entry(std::int64_t attempt_id, std::int64_t index, entry_row_t& out) override;
  std::int64_t indexed_entries(std::int64_t attempt_id) override;
  bool find_upload(const std::string& site, const std::string& file_name, attempt_t& out) override;

  bool dump(std::int64_t attempt_id, std::int64_t index, dump_row_t& out) override;
  std::vector<dump_row_t> dumps(const dump_filter_t& filter, std::int64_t offset, std::int64_t limit,
                                std::int64_t& total) override;
  std::vector<crash_group_t> crash_groups(std::int64_t since, std::int64_t offset, std::int64_t limit,
                                          std::int64_t& total) override;
  std::vector<std::string> crash_modules(const std::string& site, std::int64_t limit) override;

  std::vector<attempt_t> prune_candidates(std::int64_t cutoff, std::uint64_t cap,
                                          std::int64_t limit) override;
  bool forget_uploads(const std::vector<std::int64_t>& ids) override;
  std::int64_t forget_refusals_before(std::int64_t cutoff, std::int64_t limit) override;

  std::vector<std::string> indexed_sites() override;
  std::vector<indexed_name_t> indexed_names(const std::string& site) override;
  bool reindex(const std::vector<stored_upload_t>& found, const archive_reader_t& read,
               std::string& error) override;

  // Writes the refusals counted so far now and waits for the commit.
  void flush_refusals();

 private:
  using write_t = std::function<bool(sqlite3*, std::string&)>;
  struct job_t {
    write_t run;
    bool done = false, ok = false;
    std::string error;
  };
  // Hands work to the writer and waits until its transaction is committed (or failed).
  bool write(write_t run, std::string& error);
  void writer_loop();
  bool write_refusals(sqlite3* db, std::string& error);

  // A read-only connection borrowed from the pool for one query sequence.
  class reader_t;
  sqlite3* borrow();
  void give_back(sqlite3* db);
  // Pages see every refusal counted before them.
  void settle();

  std::string path_;
  sqlite3* writer_db_ = nullptr;
  std::thread writer_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_, job_done_;
  std::deque<job_t*> queue_;
  bool stopping_ = false;

  struct refusal_key_t {
    std::string site, remote;
    int outcome;
    bool operator<(const refusal_key_t& o) const {
      return std::tie(site, remote, outcome) < std::tie(o.site, o.remote, o.outcome);
    }
  };
  struct refusal_count_t {
    bool listed = false;
    std::string reason;
    std::int64_t first = 0, last = 0, count = 0;
  };
  std::mutex refusals_mutex_;
  std::map<refusal_key_t, refusal_count_t> pending_refusals_;

  std::mutex pool_mutex_;
  std::condition_variable pool_changed_;
  std::vector<sqlite3*> idle_readers_;
  std::vector<sqlite3*> all_readers_;
};

}  // namespace receiver
