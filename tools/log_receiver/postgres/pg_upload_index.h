#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/log_receiver/postgres/pg_index.h"
#include "tools/log_receiver/postgres/pg_pool.h"
#include "tools/log_receiver/upload_index.h"

namespace receiver::pg {

// The receiver's upload index on a PostgreSQL database that several receivers may share (--index
// postgresql://...). Rows carry no receiver of their own: any receiver's pages show every upload.
class pg_upload_index_t : public upload_index_t {
 public:
  // Connects (pool_size connections) and creates or migrates the schema.
  bool open(const std::string& conninfo, std::size_t pool_size, std::string& error);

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
  // The archives of a shared index are not all in one receiver's data folder: rebuilding from one is refused.
  bool reindex(const std::vector<stored_upload_t>& found, const archive_reader_t& read,
               std::string& error) override;

 private:
  // Runs a query on a pooled connection; false (logged once per call) on any failure.
  bool query(const std::string& sql, const std::vector<std::string>& params, result_t& r);

  pg_pool_t pool_;
  std::unique_ptr<pg_index_t> index_;
};

}  // namespace receiver::pg
