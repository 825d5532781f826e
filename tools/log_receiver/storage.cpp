/*
 * Keeps uploaded archives as files in a data folder, one subfolder per site id. A site id becomes
 * a folder name by percent-encoding; an id whose encoding is longer than 120 bytes is cut and
 * tagged with "~" and a 64-bit hash, and a ".site-id" file in that folder holds the full id so the
 * name can be mapped back. prepare() must run first: it locks the folder for this process and
 * removes temporaries left behind. An upload is written into a hidden temporary from begin(), then
 * commit() flushes it and hard-links it under a sanitised, unused name. Lookups go through find(),
 * which accepts only names that sanitising leaves unchanged and refuses links.
 */
#include "tools/log_receiver/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace receiver {
namespace {

// name_limit caps every folder and file name produced here; clash_limit caps the numbered names
// commit() tries, from "name" through "name-10000".
constexpr std::size_t name_limit = 120;
constexpr int clash_limit = 10000;
// Hidden, so the listing of the data folder never takes an upload in progress for a site.
constexpr const char* INCOMING_PREFIX = ".incoming-";

// Bytes that go into names unchanged. '%' and '~' are not among them, so in a folder name '%' only
// starts an escape and '~' only marks a hashed name.
bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" ._-+@(),", c) != nullptr;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// "name.zip" -> ("name", ".zip"); a name without a dot, or with its only dot in front, has no suffix.
void split_suffix(const std::string& name, std::string& stem, std::string& suffix) {
  // The last dot wins: "a.tar.gz" gives ("a.tar", ".gz"), and ".hidden" gives (".hidden", "").
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    suffix.clear();
  } else {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
}

// Loops over partial writes and retries on EINTR; a zero-length or failed write returns false with
// errno left from that write.
bool write_all(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

// Flushes a folder's entries (a new name in it) to disk.
bool sync_folder(const std::string& path) {
  // A new name is durable only once the folder holding it is fsynced, which needs the folder
  // itself open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// created: whether the folder was made now (its name in the parent then needs flushing too).
bool make_folder(const std::string& path, std::string& error, bool* created = nullptr) {
  // EEXIST is accepted only when the existing path really is a folder; any other mkdir failure
  // keeps its errno for the message.
  const bool made = ::mkdir(path.c_str(), 0755) == 0;
  if (created != nullptr) *created = made;
  if (made || errno == EEXIST) {
    struct stat st;
    // lstat: a link planted where a folder belongs must not redirect the uploads.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // Makes the message say the path exists but is not a folder.
    errno = ENOTDIR;
  }
  error = system_error("cannot create folder", path);
  return false;
}

}  // namespace

namespace {

constexpr const char* SITE_ID_FILE = ".site-id";
// Bytes of the encoding kept before "~" and the 16 hex digits of the hash: 100 + 1 + 16 = 117,
// within name_limit.
constexpr std::size_t hashed_prefix = 100;

// Escapes a dot at either end or after another dot, and a space at either end, so no encoding is
// ".", "..", hidden or padded: "a..b" gives "a.%2Eb".
std::string percent_encoded(const std::string& site) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < site.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(site[i]);
    bool keep = kept_as_is(c);
    if (c == '.' && (i == 0 || i + 1 == site.size() || site[i - 1] == '.')) keep = false;
    if (c == ' ' && (i == 0 || i + 1 == site.size())) keep = false;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Only uppercase digits are accepted, matching percent_encoded(), so a lowercase escape fails to
// decode.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// FNV-1a, 64 bits: only tells long ids apart cheaply; a clash is caught by the ".site-id" check.
std::string hash_hex(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills the string from its last digit, so the hash reads most significant nibble first.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = hex[h & 15];
  return out;
}

// Refuses a link at the path. Returns true only when reading reached end of file; a file that
// grows past 64 KiB ends the loop with n > 0 and fails.
bool read_small_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[4096];
  out.clear();
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && out.size() < 65536) out.append(buffer, n);
  ::close(fd);
  return n == 0;
}

}  // namespace

std::string site_folder_name(const std::string& site) {
  if (site.empty()) return "%";  // never a decodable name: the empty id has no folder
  std::string out = percent_encoded(site);
  if (out.size() <= name_limit) return out;
  // Keeps the cut from splitting an escape: if out[99] is '%' the cut moves to 99, and if an
  // escape starts at out[98] it moves to 98.
  std::size_t cut = hashed_prefix;
  // Not inside an escape.
  if (out[cut - 1] == '%')
    cut -= 1;
  else if (out[cut - 2] == '%')
    cut -= 2;
  return out.substr(0, cut) + "~" + hash_hex(site);
}

bool site_from_folder(const std::string& root, const std::string& folder_name, std::string& site) {
  // Only a hashed name can hold '~'. The full id comes from ".site-id" and must encode back to
  // this name, which catches a hash clash and a file that does not match its folder.
  if (folder_name.find('~') != std::string::npos) {
    return read_small_file(root + "/" + folder_name + "/" + SITE_ID_FILE, site) &&
           site_folder_name(site) == folder_name;
  }
  site.clear();
  for (std::size_t i = 0; i < folder_name.size(); ++i) {
    if (folder_name[i] != '%') {
      site.push_back(folder_name[i]);
      continue;
    }
    // An escape cut short, such as a trailing "%4", is not a site folder.
    if (i + 2 >= folder_name.size()) return false;
    const int hi = hex_value(folder_name[i + 1]), lo = hex_value(folder_name[i + 2]);
    if (hi < 0 || lo < 0) return false;
    site.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Re-encoding rejects names that decode but are not the canonical form, such as an escaped
  // letter, "a%2Eb" (the dot would be kept) or an unhashed name over the limit.
  return !site.empty() && site_folder_name(site) == folder_name;
}

// ':' becomes '-' and other bytes not kept become '_'. Leading dots and spaces are dropped, so no
// result is hidden or can hit ".incoming-" or ".site-id"; trailing ones go after the cut to 120
// bytes. "..:a b..zip " gives "-a b.zip"; an empty result gives the fallback.
std::string sanitise_name(const std::string& raw, const std::string& fallback) {
  std::string out;
  for (unsigned char c : raw) {
    char mapped = kept_as_is(c) ? static_cast<char>(c) : (c == ':' ? '-' : '_');
    // One dot at a time, so no ".." can survive in any position.
    if (mapped == '.' && !out.empty() && out.back() == '.') continue;
    out.push_back(mapped);
  }
  std::string::size_type first = out.find_first_not_of(". ");
  out = first == std::string::npos ? std::string() : out.substr(first);
  if (out.size() > name_limit) out.resize(name_limit);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? fallback : out;
}

namespace {

// A temporary in the data folder.
class incoming_file_t : public archive_temp_t {
 public:
  // An upload never linked leaves nothing behind: its descriptor is closed and its temporary
  // removed.
  ~incoming_file_t() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool open(const std::string& root, std::string& error) {
    // mkostemp rewrites the trailing "XXXXXX" inside path_ itself, so path_ ends up holding the
    // real name.
    path_ = root + "/" + INCOMING_PREFIX + "XXXXXX";
    fd_ = ::mkostemp(&path_[0], O_CLOEXEC);
    if (fd_ < 0) {
      error = system_error("cannot create a file in", root);
      path_.clear();
      return false;
    }
    return true;
  }

  // The first failed write is remembered; every later write and finish() then fail with that
  // message.
  bool write(const char* data, std::size_t length) override {
    if (fd_ < 0 || !write_error_.empty()) return false;
    if (!write_all(fd_, data, length)) {
      write_error_ = system_error("cannot write", path_);
      return false;
    }
    size_ += length;
    return true;
  }
  std::uint64_t size() const override { return size_; }
  const std::string& write_error() const override { return write_error_; }
  const std::string& local_path() const override { return path_; }

  // Makes the bytes durable (when asked) and closes the file; the path stays until it is linked.
  bool finish(bool durable, std::string& error) {
    if (!write_error_.empty()) {
      error = write_error_;
      return false;
    }
    if (fd_ < 0) {
      error = "the upload was already kept";
      return false;
    }
    ::fchmod(fd_, 0644);
    bool ok = !durable || ::fdatasync(fd_) == 0;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok) error = system_error("cannot write", path_);
    return ok;
  }
  // The file now has its stored name: nothing is left to remove.
  void linked() {
    ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  std::string write_error_;
};

}  // namespace

folder_archive_store_t::~folder_archive_store_t() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The lock lives as long as lock_fd_, until the destructor. Leftover temporaries are removed only
// after the lock is taken, so another receiver's uploads in progress are never touched here.
bool folder_archive_store_t::prepare(std::string& error, std::size_t& removed_temporaries) {
  removed_temporaries = 0;
  if (!make_folder(root_, error)) return false;
  const std::string lock_path = root_ + "/.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    error = system_error("cannot write in data folder", root_);
    return false;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "data folder " + root_ + " is in use by another log_receiver"
                                 : system_error("cannot lock", lock_path);
    return false;
  }
  if (DIR* dir = ::opendir(root_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, INCOMING_PREFIX, std::strlen(INCOMING_PREFIX)) == 0 &&
          ::unlink((root_ + "/" + entry->d_name).c_str()) == 0) {
        ++removed_temporaries;
      }
    }
    ::closedir(dir);
  }
  return writable(error);
}

// Probes by creating and writing a real temporary; errno is saved because close and unlink may
// overwrite it before the message is built.
bool folder_archive_store_t::writable(std::string& error) const {
  std::string path = root_ + "/" + INCOMING_PREFIX + "check-XXXXXX";
  int fd = ::mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    error = system_error("cannot write in data folder", root_);
    return false;
  }
  bool ok = write_all(fd, "ok");
  int saved = errno;
  ::close(fd);
  ::unlink(path.c_str());
  if (!ok) {
    errno = saved;
    error = system_error("cannot write in data folder", root_);
  }
  return ok;
}

// A name that sanitising would change, such as one holding "/" or "..", finds nothing, so callers
// cannot reach outside the site folder.
std::string folder_archive_store_t::find(const std::string& site, const std::string& file_name) const {
  if (site.empty() || file_name.empty() || sanitise_name(file_name, "") != file_name) return {};
  const std::string site_name = site_folder_name(site);
  const std::string path = root_ + "/" + site_name + "/" + file_name;
  struct stat st;
  if (::lstat((root_ + "/" + site_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

bool folder_archive_store_t::stat(const std::string& site, const std::string& file_name,
                                  stored_upload_t& out) const {
  const std::string path = find(site, file_name);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  out.site = site;
  out.file_name = file_name;
  out.path = path;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

std::string folder_archive_store_t::local_path(const std::string& site, const std::string& file_name) const {
  return find(site, file_name);
}

// Returns the byte count pread gives, 0 at end of file, or -1 when the file is missing or
// unreadable.
long folder_archive_store_t::read(const std::string& site, const std::string& file_name, std::uint64_t offset,
                                  char* data, std::size_t length) const {
  const std::string path = find(site, file_name);
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::pread(fd, data, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return static_cast<long>(n);
}

// Each removal also tries to drop the site folder, which only succeeds once it is empty.
bool folder_archive_store_t::remove(const std::string& site, const std::string& file_name) const {
  const std::string path = find(site, file_name);
  if (path.empty()) return false;
  bool removed = ::unlink(path.c_str()) == 0;
  const std::string folder = root_ + "/" + site_folder_name(site);
  // Fails, as it should, while other archives remain; a long id's ".site-id" goes with the last one.
  if (::rmdir(folder.c_str()) != 0 && errno == ENOTEMPTY && folder.find('~') != std::string::npos) {
    DIR* dir = ::opendir(folder.c_str());
    bool only_id = dir != nullptr;
    while (dir != nullptr) {
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != SITE_ID_FILE) only_id = false;
    }
    if (dir != nullptr) ::closedir(dir);
    if (only_id) {
      ::unlink((folder + "/" + SITE_ID_FILE).c_str());
      ::rmdir(folder.c_str());
    }
  }
  return removed;
}

std::unique_ptr<archive_temp_t> folder_archive_store_t::begin(std::string& error) const {
  auto file = std::make_unique<incoming_file_t>();
  if (!file->open(root_, error)) return nullptr;
  return file;
}

// temp must come from begin() on a store of this type. Order matters: the bytes are flushed before
// the archive gets a visible name, and the site folder and its ".site-id" exist before the link.
bool folder_archive_store_t::commit(archive_temp_t& temp, const std::string& site,
                                    const std::string& file_name, const name_taken_t& taken,
                                    stored_upload_t& out, std::string& error) const {
  auto& file = static_cast<incoming_file_t&>(temp);
  if (!file.finish(durable_, error)) return false;
  if (site.empty()) {
    error = "no site id";
    return false;
  }
  const std::string site_name = site_folder_name(site);
  const std::string folder = root_ + "/" + site_name;
  bool created = false;
  if (!make_folder(folder, error, &created)) return false;
  if (site_name.find('~') != std::string::npos) {
    const std::string id_path = folder + "/" + SITE_ID_FILE;
    std::string held;
    // With no readable id file, one is created with O_EXCL; if a concurrent commit wins that race,
    // the id it wrote is read back and compared.
    if (!read_small_file(id_path, held)) {
      const int fd = ::open(id_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      const bool written =
          fd >= 0 && write_all(fd, site.data(), site.size()) && (!durable_ || ::fsync(fd) == 0);
      if (fd >= 0) ::close(fd);
      if (!written && !read_small_file(id_path, held)) {
        error = system_error("cannot write", id_path);
        return false;
      }
      if (written) held = site;
    }
    if (held != site) {
      error = "site folder " + site_name + " belongs to another site id";
      return false;
    }
  }
  // A newly made site folder's name in the data folder is flushed too, or a power cut could lose
  // the folder with the archive in it.
  if (created && durable_ && !sync_folder(root_)) {
    error = system_error("cannot flush folder", root_);
    return false;
  }

  std::string stem, suffix;
  split_suffix(sanitise_name(file_name, "upload.zip"), stem, suffix);
  // Example: with "log.zip" taken, "log-2.zip", then "log-3.zip" are tried, up to clash_limit.
  for (int n = 1; n <= clash_limit; ++n) {
    const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    const std::string path = folder + "/" + name;
    // link() never replaces: "the name is free" and "the file is ours" are one step, also between
    // concurrent uploads, and the archive appears under its name whole.
    if (::link(file.local_path().c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) continue;
      error = system_error("cannot store", path);
      return false;
    }
    // A name still held by a row of the index (its file was removed by hand, or is about to be pruned) is
    // not free either: the next one is tried.
    if (taken && taken(site, name)) {
      ::unlink(path.c_str());
      continue;
    }
    // On a failed flush the new name is removed again, so no file stays that the caller was told
    // was not stored.
    if (durable_ && !sync_folder(folder)) {
      error = system_error("cannot flush folder", folder);
      ::unlink(path.c_str());
      return false;
    }
    file.linked();
    out.site = site;
    out.file_name = name;
    out.path = path;
    out.size = file.size();
    // The stored time is the moment of commit, not the file's mtime as stat() and list() report
    // it.
    out.modified = static_cast<std::int64_t>(::time(nullptr));
    return true;
  }
  error = "too many uploads named " + stem + suffix + " for site " + site_name;
  return false;
}

namespace {

// Names starting with a dot are skipped, which hides ".lock", temporaries and ".site-id".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

}  // namespace

// Links and folders whose names do not decode back to a site id are left out.
std::vector<std::string> folder_archive_store_t::sites() const {
  std::vector<std::string> out;
  for (const std::string& folder : names_in(root_)) {
    struct stat st;
    std::string site;
    if (::lstat((root_ + "/" + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        site_from_folder(root_, folder, site)) {
      out.push_back(site);
    }
  }
  return out;
}

// Only regular files count; links, folders and an empty site id give nothing.
std::vector<stored_upload_t> folder_archive_store_t::list(const std::string& site) const {
  std::vector<stored_upload_t> uploads;
  const std::string folder = root_ + "/" + site_folder_name(site);
  struct stat st;
  if (site.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return uploads;
  }
  for (const std::string& name : names_in(folder)) {
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    stored_upload_t upload;
    upload.site = site;
    upload.file_name = name;
    upload.path = path;
    upload.size = static_cast<std::uint64_t>(st.st_size);
    upload.modified = static_cast<std::int64_t>(st.st_mtime);
    uploads.push_back(std::move(upload));
  }
  return uploads;
}

}  // namespace receiver
