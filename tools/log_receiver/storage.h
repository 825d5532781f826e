#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/log_receiver/archive_store.h"

namespace receiver {

// The folder of a site id, one to one: a byte the old sanitised names kept (ASCII letters, digits and
// " ._-+@(),") stays, except a dot at the start, at the end or after another dot and a space at either end;
// every other byte, '%' included, becomes %XX. So a name made by the previous versions (which sanitised ids)
// names the same folder as before, and no two ids share one. An encoding longer than 120 bytes is cut to
// its first 100 bytes plus "~" and 16 hex digits of a hash of the id; such a folder holds the id in its file
// ".site-id", and a different id with the same short name is refused rather than mixed in.
std::string site_folder_name(const std::string& site);
// The site id of a folder name; false when the name is not one site_folder_name() makes (or, for a short
// name, when its ".site-id" cannot be read).
bool site_from_folder(const std::string& root, const std::string& folder_name, std::string& site);

// The data folder: one sub-folder per site (site_folder_name()), each holding the archives received for it.
// Uploads stream to hidden temporaries (".incoming-*") in the data folder and are linked under their final
// name when whole. Durable (the default): the file's bytes are flushed to disk before the link and the site
// folder (and a new site folder's parent) after it, so an archive that commit() reported survives a power
// cut.
class folder_archive_store_t : public archive_store_t {
 public:
  explicit folder_archive_store_t(std::string root, bool durable = true)
      : root_(std::move(root)), durable_(durable) {}
  ~folder_archive_store_t() override;
  folder_archive_store_t(const folder_archive_store_t&) = delete;
  folder_archive_store_t& operator=(const folder_archive_store_t&) = delete;

  const std::string& root() const { return root_; }

  // Creates the data folder when it is missing and takes it for this process (a second receiver on the
  // same folder is refused: it would remove the first one's uploads in progress).
  bool prepare(std::string& error, std::size_t& removed_temporaries) override;
  bool writable(std::string& error) const override;

  std::unique_ptr<archive_temp_t> begin(std::string& error) const override;
  bool commit(archive_temp_t& temp, const std::string& site, const std::string& file_name,
              const name_taken_t& taken, stored_upload_t& out, std::string& error) const override;

  long read(const std::string& site, const std::string& file_name, std::uint64_t offset, char* data,
            std::size_t length) const override;
  bool stat(const std::string& site, const std::string& file_name, stored_upload_t& out) const override;
  std::string local_path(const std::string& site, const std::string& file_name) const override;
  // Removes an archive, and its site folder once that is empty.
  bool remove(const std::string& site, const std::string& file_name) const override;

  std::vector<std::string> sites() const override;
  std::vector<stored_upload_t> list(const std::string& site) const override;

 private:
  // The path of an archive when both names are ones the store could have made and the file is a regular
  // file; empty otherwise.
  std::string find(const std::string& site, const std::string& file_name) const;

  std::string root_;
  bool durable_;
  int lock_fd_ = -1;
};

}  // namespace receiver
