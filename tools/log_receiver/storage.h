#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

// Turns a client-given name into one path component that is safe and still readable: ASCII letters, digits
// and " ._-+@()," stay, a colon becomes '-', everything else (separators, control characters, bytes outside
// ASCII) becomes '_'; runs of dots shrink to one, leading dots and spaces and trailing dots and spaces go,
// and the result is at most 120 bytes. An empty result gives the fallback.
std::string sanitise_name(const std::string& raw, const std::string& fallback);

// One archive on disk under the data folder.
struct stored_upload_t {
  std::string site;       // the sanitised site folder name
  std::string file_name;  // the stored file name, suffix included
  std::string path;       // full path on disk
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, when it was written
};

// The data folder: one sub-folder per site, each holding the archives received for it. A new upload never
// replaces an earlier file: a taken name gets a counter before its suffix ("x-2.zip", "x-3.zip", ...).
class upload_store_t {
 public:
  explicit upload_store_t(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  ~upload_store_t();
  upload_store_t(const upload_store_t&) = delete;
  upload_store_t& operator=(const upload_store_t&) = delete;

  // Creates the data folder when it is missing, takes it for this process (a second receiver on the same
  // folder is refused: it would remove the first one's uploads in progress), checks that a file can be
  // written in it and removes the partial uploads an earlier process left behind.
  bool prepare(std::string& error);

  // True when a file can be created, written and removed in the data folder now.
  bool writable(std::string& error) const;

  // Writes the bytes under the sanitised site and file names. On success out describes the new file.
  bool store(const std::string& site, const std::string& file_name, const std::string& bytes,
             stored_upload_t& out, std::string& error) const;

  // Every regular file in the site folders, newest first.
  std::vector<stored_upload_t> list() const;

  // The path of a stored archive when both names are ones the store could have made and the file is a
  // regular file; empty otherwise.
  std::string find(const std::string& site_name, const std::string& file_name) const;

  // Removes a stored archive, and its site folder once that is empty.
  bool remove(const std::string& site_name, const std::string& file_name) const;

 private:
  std::string root_;
  int lock_fd_ = -1;
};

// An upload on its way in: a hidden temporary file in the data folder that only becomes an archive under
// its final name once it is complete, so no half archive ever carries a stored name. The temporary file
// is removed if the upload is not committed.
class incoming_file_t {
 public:
  explicit incoming_file_t(const upload_store_t& store) : store_(store) {}
  ~incoming_file_t();
  incoming_file_t(const incoming_file_t&) = delete;
  incoming_file_t& operator=(const incoming_file_t&) = delete;

  bool open(std::string& error);
  bool write(const char* data, std::size_t length);
  std::uint64_t size() const { return size_; }

  // Closes the file and links it under the sanitised site and file names (a taken name gets a counter).
  bool commit(const std::string& site, const std::string& file_name, stored_upload_t& out,
              std::string& error);

  // The reason of the first failed write, for the answer and the log.
  const std::string& write_error() const { return write_error_; }

 private:
  const upload_store_t& store_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  std::string write_error_;
};

}  // namespace receiver
