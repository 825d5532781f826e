/*
 * Brings the upload index back in line with the archive store. repair_index walks every site known
 * to either side: it deletes index rows whose archive is gone, in batches, and indexes archives
 * that have no row. reindex instead gathers every stored archive, sorts them oldest first and
 * hands the whole list to the index's own reindex. In both paths, read_stored_archive reads an
 * archive's zip listing and dump summaries, and any failed index write stops the work and leaves
 * its message in error.
 */
#include "tools/log_receiver/repair.h"

#include <algorithm>
#include <set>

#include "tools/log_receiver/crash_summary.h"

namespace receiver {

void read_stored_archive(const archive_store_t& store, const stored_upload_t& upload, zip_listing_t& listing,
                         std::vector<dump_summary_t>& dumps) {
  // An upload with no path of its own is read from the store's local path for its site and name.
  const std::string path =
      upload.path.empty() ? store.local_path(upload.site, upload.file_name) : upload.path;
  // Listing and dump summaries are both capped at max_indexed_entries, and the dumps are found
  // through the listing just read.
  listing = read_zip_listing_file(path, max_indexed_entries);
  dumps = read_dump_summaries(path, listing, max_indexed_entries);
}

namespace {

// The log names the first repairs one by one; the counts say how many there were in all.
void note(repair_report_t& report, const std::string& text) {
  // Past 100 notes, repairs are only counted in indexed and forgotten.
  if (report.notes.size() < 100) report.notes.push_back(text);
}

}  // namespace

bool repair_index(const archive_store_t& store, upload_index_t& index, repair_report_t& report,
                  std::string& error) {
  // The union of both sides, so a site whose archives are all gone still loses its rows, and a
  // site never indexed still gets indexed.
  std::set<std::string> sites;
  for (const std::string& site : store.sites()) sites.insert(site);
  for (const std::string& site : index.indexed_sites()) sites.insert(site);
  for (const std::string& site : sites) {
    std::vector<stored_upload_t> files = store.list(site);
    std::set<std::string> on_disk;
    for (const stored_upload_t& f : files) on_disk.insert(f.file_name);
    std::set<std::string> in_index;
    std::vector<std::int64_t> gone;
    for (const indexed_name_t& row : index.indexed_names(site)) {
      in_index.insert(row.file_name);
      if (on_disk.count(row.file_name) == 0) {
        gone.push_back(row.id);
        note(report, "row without its archive removed: " + site + "/" + row.file_name);
      }
    }
    // In batches, so a site that lost many archives is not one long transaction.
    for (std::size_t at = 0; at < gone.size(); at += 1000) {
      // With 2500 rows gone, the batches are [0,1000), [1000,2000) and [2000,2500).
      const std::vector<std::int64_t> batch(
          gone.begin() + static_cast<std::ptrdiff_t>(at),
          gone.begin() + static_cast<std::ptrdiff_t>(std::min(gone.size(), at + 1000)));
      // A failure returns at once; earlier batches stay removed and are already counted in
      // report.forgotten.
      if (!index.forget_uploads(batch)) {
        error = "cannot remove the rows of missing archives of " + site;
        return false;
      }
      report.forgotten += batch.size();
    }
    for (const stored_upload_t& f : files) {
      if (in_index.count(f.file_name) != 0) continue;
      zip_listing_t listing;
      std::vector<dump_summary_t> dumps;
      read_stored_archive(store, f, listing, dumps);
      // The file's modification time stands in as the upload time; a failed write stops the repair
      // with later sites untouched.
      if (!index.record_stored(f, f.modified, "", listing, error, dumps)) return false;
      ++report.indexed;
      note(report, "archive without a row indexed: " + site + "/" + f.file_name);
    }
  }
  return true;
}

bool reindex(const archive_store_t& store, upload_index_t& index, std::size_t& count, std::string& error) {
  std::vector<stored_upload_t> found;
  for (const std::string& site : store.sites()) {
    std::vector<stored_upload_t> files = store.list(site);
    found.insert(found.end(), files.begin(), files.end());
  }
  // Oldest first, so the rows' order follows the files' times.
  std::sort(found.begin(), found.end(), [](const stored_upload_t& a, const stored_upload_t& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    // Ties on time are broken by site, then name, so the order does not depend on listing order.
    if (a.site != b.site) return a.site < b.site;
    return a.file_name < b.file_name;
  });
  // Set before the index is written, so it holds the number found even when index.reindex fails.
  count = found.size();
  return index.reindex(
      found,
      [&store](const stored_upload_t& upload, zip_listing_t& listing, std::vector<dump_summary_t>& dumps) {
        read_stored_archive(store, upload, listing, dumps);
      },
      error);
}

}  // namespace receiver
