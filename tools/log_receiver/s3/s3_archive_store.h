#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/log_receiver/archive_store.h"
#include "tools/log_receiver/s3/s3_client.h"

namespace receiver::s3 {

// Archives in an S3-compatible bucket, under "YYYY-MM-DD/site/file" (the UTC day the archive was kept), so
// retention removes one prefix per day. An upload streams to a local temporary in the spool folder; commit
// puts it with If-None-Match (a taken name is never replaced: the next counter is tried) and returns once
// the store has acknowledged it. Reads are ranged GETs.
//
// The pages name an archive by site and file only; day_of tells the day it was kept (the index knows it:
// its received time). Names committed by this process are remembered for a while as well, for the time
// between the commit and the index's row.
class s3_archive_store_t : public archive_store_t {
 public:
  using day_lookup_t = std::function<std::string(const std::string& site, const std::string& file_name)>;

  s3_archive_store_t(s3_options_t options, std::string bucket, std::string spool_dir, day_lookup_t day_of);
  ~s3_archive_store_t() override;

  // Creates the bucket (when it is not there yet) and the spool folder, and removes the temporaries an
  // earlier process left in the spool folder.
  bool prepare(std::string& error, std::size_t& removed_temporaries) override;
  bool writable(std::string& error) const override;

  std::unique_ptr<archive_temp_t> begin(std::string& error) const override;
  bool commit(archive_temp_t& temp, const std::string& site, const std::string& file_name,
              const name_taken_t& taken, stored_upload_t& out, std::string& error) const override;

  long read(const std::string& site, const std::string& file_name, std::uint64_t offset, char* data,
            std::size_t length) const override;
  bool stat(const std::string& site, const std::string& file_name, stored_upload_t& out) const override;
  // Archives are not local: empty.
  std::string local_path(const std::string& site, const std::string& file_name) const override;
  bool remove(const std::string& site, const std::string& file_name) const override;

  // Both walk the whole bucket: for a small store's repair only.
  std::vector<std::string> sites() const override;
  std::vector<stored_upload_t> list(const std::string& site) const override;

  // Every object under a day's prefix ("YYYY-MM-DD/"); removes them all. For retention and the reconciler.
  bool list_day(const std::string& day, std::vector<s3_object_t>& out, std::string& error) const;
  bool remove_key(const std::string& key, std::string& error) const;

  // The object key of an archive kept on day.
  static std::string key_of(const std::string& day, const std::string& site, const std::string& file_name);
  // Splits a key back; false for a key this store does not make.
  static bool split_key(const std::string& key, std::string& day, std::string& site, std::string& file_name);

  const std::string& bucket() const { return bucket_; }

 private:
  // This thread's client (clients keep one connection and are not shared between threads).
  s3_client_t& client() const;
  std::string day_for(const std::string& site, const std::string& file_name) const;
  void remember(const std::string& site, const std::string& file_name, const std::string& day) const;

  s3_options_t options_;
  std::string bucket_;
  std::string spool_dir_;
  day_lookup_t day_of_;
  mutable std::mutex recent_mutex_;
  mutable std::map<std::string, std::string> recent_;  // "site/file" -> day, the last names committed
};

}  // namespace receiver::s3
