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

  // Creates the data folder when it is missing.
  bool prepare(std::string& error) const;

  // Writes the bytes under the sanitised site and file names. On success out describes the new file.
  bool store(const std::string& site, const std::string& file_name, const std::string& bytes,
             stored_upload_t& out, std::string& error) const;

  // Every regular file in the site folders, newest first.
  std::vector<stored_upload_t> list() const;

 private:
  std::string root_;
};

}  // namespace receiver
