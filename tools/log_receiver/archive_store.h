// Where archives live: a small interface with the data folder as its first implementation. It is shaped so
// that an object store can stand behind it as well: an upload streams to a local temporary first (bounded
// memory, the token checked before anything is kept), the temporary becomes an archive under a name that
// is never replaced, archives are read by byte range and listed by site.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace receiver {

// Turns a client-given name into one path component that is safe and still readable: ASCII letters, digits
// and " ._-+@()," stay, a colon becomes '-', everything else (separators, control characters, bytes outside
// ASCII) becomes '_'; runs of dots shrink to one, leading dots and spaces and trailing dots and spaces go,
// and the result is at most 120 bytes. An empty result gives the fallback.
std::string sanitise_name(const std::string& raw, const std::string& fallback);

// One stored archive.
struct stored_upload_t {
  std::string site;       // the site id exactly as it arrived
  std::string file_name;  // the stored file name, suffix included
  std::string path;       // a local file holding its bytes (the data folder's file; empty when not local)
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, when it was written
};

// An upload on its way in. Its bytes are in a local file (local_path()) until it is committed, so its
// directory can be read before it is kept; dropping it without a commit removes it.
class archive_temp_t {
 public:
  virtual ~archive_temp_t() = default;
  virtual bool write(const char* data, std::size_t length) = 0;
  virtual std::uint64_t size() const = 0;
  // The reason of the first failed write, for the answer and the log; empty while all went well.
  virtual const std::string& write_error() const = 0;
  virtual const std::string& local_path() const = 0;
};

// Whether a name is taken somewhere else than in the store itself (the index): the store then takes the
// next free one.
using name_taken_t = std::function<bool(const std::string& site, const std::string& file_name)>;

class archive_store_t {
 public:
  virtual ~archive_store_t() = default;

  // Takes the store for this process, checks it can be written and removes temporaries an earlier process
  // left behind (their count in removed_temporaries).
  virtual bool prepare(std::string& error, std::size_t& removed_temporaries) = 0;
  // True when an archive could be written now.
  virtual bool writable(std::string& error) const = 0;

  // A new temporary, or null with the reason.
  virtual std::unique_ptr<archive_temp_t> begin(std::string& error) const = 0;
  // Keeps the temporary's bytes under the site id (exact: two ids never share a place) and the sanitised
  // file name. A name is never replaced: when it
  // is taken in the store or by taken(), a counter goes before the suffix ("x-2.zip", "x-3.zip", ...). On
  // success out describes the archive and the temporary is used up; once commit returns true the archive
  // is kept as durably as the store was asked to.
  virtual bool commit(archive_temp_t& temp, const std::string& site, const std::string& file_name,
                      const name_taken_t& taken, stored_upload_t& out, std::string& error) const = 0;

  // Reads up to length bytes of an archive at offset: the count read, 0 at its end, -1 when it is not
  // there or cannot be read.
  virtual long read(const std::string& site, const std::string& file_name, std::uint64_t offset, char* data,
                    std::size_t length) const = 0;
  // The archive's size and (for a local store) its path; false when there is no such archive.
  virtual bool stat(const std::string& site, const std::string& file_name, stored_upload_t& out) const = 0;
  // A local file with the archive's bytes, for readers that need one (the directory and dump readers).
  virtual std::string local_path(const std::string& site, const std::string& file_name) const = 0;
  virtual bool remove(const std::string& site, const std::string& file_name) const = 0;

  // The sites that hold archives; the archives of one site (prefix), in no particular order.
  virtual std::vector<std::string> sites() const = 0;
  virtual std::vector<stored_upload_t> list(const std::string& site) const = 0;
};

}  // namespace receiver
