// Bringing the index and the archive store back in agreement at start, after a crash or a hand-made change.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/log_receiver/archive_store.h"
#include "tools/log_receiver/upload_index.h"

namespace receiver {

struct repair_report_t {
  std::size_t indexed = 0;         // archives that had no row and got one
  std::size_t forgotten = 0;       // rows whose archive was gone, removed
  std::vector<std::string> notes;  // the first 100 repairs, one line each, for the log
};

// Reads one stored archive's directory and dump summaries, as at store time.
void read_stored_archive(const archive_store_t& store, const stored_upload_t& upload, zip_listing_t& listing,
                         std::vector<dump_summary_t>& dumps);

// Site by site: an archive without a row is read once and indexed (its time the file's), a row without its
// archive is removed. Returns false when the index cannot be written.
bool repair_index(const archive_store_t& store, upload_index_t& index, repair_report_t& report,
                  std::string& error);

// Replaces the index's rows of stored archives with what the store holds; refusals are kept.
bool reindex(const archive_store_t& store, upload_index_t& index, std::size_t& count, std::string& error);

}  // namespace receiver
