#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/log_receiver/archive_store.h"
#include "tools/log_receiver/crash_summary.h"
#include "tools/log_receiver/zip_listing.h"

namespace receiver {

// What became of one upload attempt.
enum outcome_t : int {
  OUTCOME_STORED = 200,
  OUTCOME_BAD_REQUEST = 400,
  OUTCOME_REFUSED_TOKEN = 401,
  OUTCOME_TOO_LARGE = 413,
  OUTCOME_FAILED = 500,
  OUTCOME_BUSY = 503,
};

struct attempt_t {
  std::int64_t id = 0;
  std::string site;
  std::int64_t received = 0;  // seconds since 1970
  std::string remote;
  int outcome = 0;
  std::string reason;     // refusals: why; stored: empty
  std::string file_name;  // stored only
  std::uint64_t size = 0;
  std::int64_t entry_count = 0;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::string listing_error;  // stored but not a readable ZIP archive
  // Refusals are kept grouped per site, address and outcome: received is the last one, first the first.
  std::int64_t first = 0;
  std::int64_t count = 1;
};

// Entries indexed per archive; an archive with more is indexed up to here, its entry_count says how many it
// holds, and the rest are reached through its download.
constexpr std::int64_t max_indexed_entries = 10000;

// Refusal groups (site, address, outcome) kept at most; past it the groups seen longest ago go.
constexpr std::int64_t max_refusal_groups = 10000;

// A filtered list's total is counted up to here.
constexpr std::int64_t max_counted_uploads = 10000;

struct entry_row_t {
  std::int64_t index = 0;
  zip_entry_t entry;
};

// A dump entry's summary with the upload it came in.
struct dump_row_t {
  std::int64_t attempt = 0;
  std::string site, file_name, remote, entry_name;
  std::int64_t received = 0;
  dump_summary_t summary;
};

// The dumps of one signature (the empty signature: the unreadable ones) within a time range.
struct crash_group_t {
  std::string signature;
  std::int64_t count = 0, sites = 0, pcs = 0;  // a PC is a client address of a site
  std::int64_t first = 0, last = 0;            // received, by the receiver's clock
  dump_row_t example;                          // the newest
};

// Which dumps a list holds; an empty text leaves its rule out.
struct dump_filter_t {
  std::string site;
  std::string crash_module;
  bool by_signature = false;
  std::string signature;
  std::int64_t since = 0;
};

// Which of a site's stored archives a list holds. Times are the receiver's clock (seconds since 1970):
// received >= from when from is not 0, received < to when to is not 0. kind: "dumps" keeps archives with an
// entry whose name ends in ".dmp", "logs" one ending in ".log", empty keeps all. entry_name: archives with
// an entry whose name contains it (ASCII case ignored; '%' and '_' match themselves). kind and entry_name
// hold for the same entry.
struct upload_filter_t {
  std::int64_t from = 0, to = 0;
  std::string kind;
  std::string entry_name;
  bool filters_entries() const { return !kind.empty() || !entry_name.empty(); }
};

struct site_summary_t {
  std::string site;
  std::int64_t last_attempt = 0;
  std::int64_t last_upload = 0;  // 0: none stored
  std::int64_t archives = 0;
  std::uint64_t total_size = 0;
  std::int64_t uploads_day = 0, failures_day = 0, uploads_week = 0, failures_week = 0;
};

// One stored archive's row as the repair at start sees it.
struct indexed_name_t {
  std::int64_t id = 0;
  std::string file_name;
};

// The index of every upload attempt: the pages are served from it alone, archives are read once, when they
// are stored (or when the index is rebuilt). The queries are plain range reads over a few tables, so an
// SQL server can answer them with the same statements; sqlite_upload_index.h is the first implementation.
// Every method may be called from any thread at any time.
class upload_index_t {
 public:
  virtual ~upload_index_t() = default;

  virtual bool healthy(std::string& error) = 0;

  // A refused attempt. A site gets a row of its own only when it is listed (in the tokens file) or has
  // stored before; the refusals of any other id are grouped under the empty site. Refusals are counted
  // cheaply (an implementation may gather them and write them in batches); every query sees those counted
  // before it.
  virtual void record_refusal(const std::string& site, bool listed, std::int64_t when,
                              const std::string& remote, int outcome, const std::string& reason) = 0;
  // A stored archive with its entries and the summaries of its dump entries. Returns once the row is
  // committed as durably as the index was opened for.
  virtual bool record_stored(const stored_upload_t& upload, std::int64_t when, const std::string& remote,
                             const zip_listing_t& listing, std::string& error,
                             const std::vector<dump_summary_t>& dumps = {}) = 0;
  // True when a stored archive of the site holds that name in the index.
  virtual bool name_taken(const std::string& site, const std::string& file_name) = 0;

  // Sites whose id contains search (every site when it is empty), most recent attempt first.
  virtual std::vector<site_summary_t> sites(const std::string& search, std::int64_t now, std::int64_t offset,
                                            std::int64_t limit, std::int64_t& total) = 0;
  virtual bool site(const std::string& name, std::int64_t now, site_summary_t& out) = 0;
  virtual std::vector<attempt_t> uploads(const std::string& site, std::int64_t offset,
                                         std::int64_t limit) = 0;
  // The site's stored archives that pass the filter, newest first (received, then id, descending); total:
  // how many pass, counted up to max_counted_uploads (a page count needs no more).
  virtual std::vector<attempt_t> find_uploads(const std::string& site, const upload_filter_t& filter,
                                              std::int64_t offset, std::int64_t limit,
                                              std::int64_t& total) = 0;
  // The indexed entries of an archive that pass the filter's kind and entry_name, by index, at most limit.
  virtual std::vector<entry_row_t> matching_entries(std::int64_t attempt_id, const upload_filter_t& filter,
                                                    std::int64_t limit) = 0;
  // Refusal groups of a site, last seen first; the empty site holds those of site ids never stored for.
  virtual std::vector<attempt_t> refusals(const std::string& site, std::int64_t limit) = 0;
  // Entries from index offset on, at most limit; one entry by its index; how many are indexed.
  virtual std::vector<entry_row_t> entries(std::int64_t attempt_id, std::int64_t offset,
                                           std::int64_t limit) = 0;
  virtual bool entry(std::int64_t attempt_id, std::int64_t index, entry_row_t& out) = 0;
  virtual std::int64_t indexed_entries(std::int64_t attempt_id) = 0;
  virtual bool find_upload(const std::string& site, const std::string& file_name, attempt_t& out) = 0;

  // The summary of one dump entry; the dumps that match a filter, newest first; the signatures of the dumps
  // received since a time, most dumps first; the crashing modules of a site's dumps.
  virtual bool dump(std::int64_t attempt_id, std::int64_t index, dump_row_t& out) = 0;
  virtual std::vector<dump_row_t> dumps(const dump_filter_t& filter, std::int64_t offset, std::int64_t limit,
                                        std::int64_t& total) = 0;
  virtual std::vector<crash_group_t> crash_groups(std::int64_t since, std::int64_t offset, std::int64_t limit,
                                                  std::int64_t& total) = 0;
  virtual std::vector<std::string> crash_modules(const std::string& site, std::int64_t limit) = 0;

  // Stored archives to remove: those received before cutoff, then the oldest while the total exceeds cap
  // (0 leaves either rule out). At most limit of them.
  virtual std::vector<attempt_t> prune_candidates(std::int64_t cutoff, std::uint64_t cap,
                                                  std::int64_t limit) = 0;
  // Drops stored archives' rows (one batch, one transaction), updating their sites' counts as it goes.
  virtual bool forget_uploads(const std::vector<std::int64_t>& ids) = 0;
  // Drops at most limit refusal groups last seen before cutoff; how many went (-1 on failure).
  virtual std::int64_t forget_refusals_before(std::int64_t cutoff, std::int64_t limit) = 0;

  // The repair at start: the sites with stored rows, and one site's stored names.
  virtual std::vector<std::string> indexed_sites() = 0;
  virtual std::vector<indexed_name_t> indexed_names(const std::string& site) = 0;

  // Replaces the rows of stored archives with the given ones (read from the store); refusals are kept.
  // read(upload, listing, dumps) reads one archive.
  using archive_reader_t =
      std::function<void(const stored_upload_t&, zip_listing_t&, std::vector<dump_summary_t>&)>;
  virtual bool reindex(const std::vector<stored_upload_t>& found, const archive_reader_t& read,
                       std::string& error) = 0;
};

}  // namespace receiver
