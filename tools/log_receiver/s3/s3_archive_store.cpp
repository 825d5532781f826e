/*
 * Keeps uploaded archives as objects in one bucket, under keys of the form day/site-folder/name.
 * Each upload body first goes to a spool file in a local folder: begin hands one out, the caller
 * writes into it, and commit puts it under the first free name. read, stat and remove rebuild a
 * key from its day. The day comes from an in-memory map filled by commit and list, or else from
 * the day_of_ lookup. Each thread keeps its own client per store, found through a process-wide map
 * from store to id.
 */
#include "tools/log_receiver/s3/s3_archive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "tools/log_receiver/storage.h"

namespace receiver::s3 {
namespace {

// prepare deletes any file in the spool folder whose name starts with this.
constexpr const char* SPOOL_PREFIX = ".s3-incoming-";
// Names tried per commit before it gives up.
constexpr int clash_limit = 1000;
// When the map of recent days reaches this size it is emptied whole.
constexpr std::size_t recent_limit = 4096;

// Ids are never reused, so a thread's cached client for a destroyed store is not handed to a later
// store at the same address.
std::atomic<std::uint64_t> next_store_id{1};

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// For "logs.tar.gz": stem "logs.tar", suffix ".gz". For ".profile" or "README": the whole name as
// stem and no suffix.
void split_suffix(const std::string& name, std::string& stem, std::string& suffix) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    suffix.clear();
  } else {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
}

// Ten characters, which is the length split_key demands of a key's day.
std::string utc_day(std::time_t when) {
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A temporary in the spool folder; removed with this unless it was put.
class spool_file_t : public archive_temp_t {
 public:
  // Closes the descriptor and unlinks the spool file whenever a path is held; open clears the path
  // when mkostemp fails, so nothing is unlinked then.
  ~spool_file_t() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool open(const std::string& folder, std::string& error) {
    path_ = folder + "/" + SPOOL_PREFIX + "XXXXXX";
    // mkostemp replaces the trailing XXXXXX in path_ in place, which is why the string's own
    // buffer is passed.
    fd_ = ::mkostemp(&path_[0], O_CLOEXEC);
    if (fd_ < 0) {
      error = system_error("cannot create a file in", folder);
      path_.clear();
      return false;
    }
    return true;
  }
  bool write(const char* data, std::size_t length) override {
    // After one failed write every later write is refused, so commit reports the first error.
    if (fd_ < 0 || !write_error_.empty()) return false;
    for (std::size_t done = 0; done < length;) {
      const ssize_t n = ::write(fd_, data + done, length - done);
      // An interrupted write is retried, and a zero-byte write counts as a failure rather than
      // looping forever.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error_ = system_error("cannot write", path_);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    size_ += length;
    return true;
  }
  std::uint64_t size() const override { return size_; }
  const std::string& write_error() const override { return write_error_; }
  const std::string& local_path() const override { return path_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  std::string write_error_;
};

}  // namespace

// Clients keyed by store id, one set per thread; client() creates an entry on a thread's first
// use.
static thread_local std::map<std::uint64_t, std::unique_ptr<s3_client_t>> thread_clients;
// Live stores and their ids, read and written only under store_ids_mutex.
static std::map<const s3_archive_store_t*, std::uint64_t> store_ids;
static std::mutex store_ids_mutex;

s3_archive_store_t::s3_archive_store_t(s3_options_t options, std::string bucket, std::string spool_dir,
                                       day_lookup_t day_of)
    : options_(std::move(options)),
      bucket_(std::move(bucket)),
      spool_dir_(std::move(spool_dir)),
      day_of_(std::move(day_of)) {
  std::lock_guard<std::mutex> lock(store_ids_mutex);
  store_ids[this] = next_store_id++;
}

s3_archive_store_t::~s3_archive_store_t() {
  std::lock_guard<std::mutex> lock(store_ids_mutex);
  store_ids.erase(this);
}

// The mutex is held only for the id lookup; the client itself is created with options_ outside it,
// on this thread only.
s3_client_t& s3_archive_store_t::client() const {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(store_ids_mutex);
    id = store_ids[this];
  }
  std::unique_ptr<s3_client_t>& slot = thread_clients[id];
  if (!slot) slot = std::make_unique<s3_client_t>(options_);
  return *slot;
}

// The site's segment is the data folder's name for it: one to one, and never holding a '/'.
std::string s3_archive_store_t::key_of(const std::string& day, const std::string& site,
                                       const std::string& file_name) {
  // For day D, a site whose folder name is F, and "a.zip", the key is "D/F/a.zip".
  return day + "/" + site_folder_name(site) + "/" + file_name;
}

bool s3_archive_store_t::split_key(const std::string& key, std::string& day, std::string& site,
                                   std::string& file_name) {
  // Accepts exactly two slashes: "D/F/a.zip" splits, while "D/F" and "D/F/x/a.zip" are rejected.
  const auto first = key.find('/');
  if (first == std::string::npos) return false;
  const auto second = key.find('/', first + 1);
  if (second == std::string::npos || key.find('/', second + 1) != std::string::npos) return false;
  day = key.substr(0, first);
  site = key.substr(first + 1, second - first - 1);
  file_name = key.substr(second + 1);
  return day.size() == 10 && !site.empty() && !file_name.empty();
}

bool s3_archive_store_t::prepare(std::string& error, std::size_t& removed_temporaries) {
  removed_temporaries = 0;
  // An existing folder is reused.
  if (::mkdir(spool_dir_.c_str(), 0755) != 0 && errno != EEXIST) {
    error = system_error("cannot create folder", spool_dir_);
    return false;
  }
  // Spool files left by an earlier run are deleted and counted; a folder that cannot be opened is
  // skipped without error.
  if (DIR* dir = ::opendir(spool_dir_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, SPOOL_PREFIX, std::strlen(SPOOL_PREFIX)) == 0 &&
          ::unlink((spool_dir_ + "/" + entry->d_name).c_str()) == 0) {
        ++removed_temporaries;
      }
    }
    ::closedir(dir);
  }
  if (!client().create_bucket(bucket_, error)) {
    error = "cannot create bucket " + bucket_ + ": " + error;
    return false;
  }
  // A successful prepare ends with the same check writable runs on its own.
  return writable(error);
}

bool s3_archive_store_t::writable(std::string& error) const {
  // The spool folder takes the bodies; the store is asked with a cheap request.
  std::string path = spool_dir_ + "/" + SPOOL_PREFIX + "check-XXXXXX";
  // A probe file created and removed at once proves the spool folder takes new files.
  const int fd = ::mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    error = system_error("cannot write in spool folder", spool_dir_);
    return false;
  }
  ::close(fd);
  ::unlink(path.c_str());
  s3_object_t object;
  bool found = false;
  // Whether the probe object exists does not matter; only a failed request counts against the
  // store.
  if (!client().head(bucket_, "healthz-probe", object, found, error)) {
    error = "object store: " + error;
    return false;
  }
  return true;
}

std::unique_ptr<archive_temp_t> s3_archive_store_t::begin(std::string& error) const {
  auto file = std::make_unique<spool_file_t>();
  // On failure the error is set and no temporary is returned.
  if (!file->open(spool_dir_, error)) return nullptr;
  return file;
}

void s3_archive_store_t::remember(const std::string& site, const std::string& file_name,
                                  const std::string& day) const {
  std::lock_guard<std::mutex> lock(recent_mutex_);
  // Names dropped this way fall back to day_of_.
  if (recent_.size() >= recent_limit) recent_.clear();
  recent_[site + "/" + file_name] = day;
}

std::string s3_archive_store_t::day_for(const std::string& site, const std::string& file_name) const {
  {
    std::lock_guard<std::mutex> lock(recent_mutex_);
    const auto it = recent_.find(site + "/" + file_name);
    if (it != recent_.end()) return it->second;
  }
  // Without day_of_, an unknown name gets an empty day, which read, stat and remove treat as not
  // found.
  return day_of_ ? day_of_(site, file_name) : std::string();
}

bool s3_archive_store_t::commit(archive_temp_t& temp, const std::string& site, const std::string& file_name,
                                const name_taken_t& taken, stored_upload_t& out, std::string& error) const {
  // The temporary must come from begin of this store; any other kind makes the reference cast
  // throw std::bad_cast.
  auto& file = dynamic_cast<spool_file_t&>(temp);
  if (!file.write_error().empty()) {
    error = file.write_error();
    return false;
  }
  if (site.empty()) {
    error = "no site id";
    return false;
  }
  std::string stem, suffix;
  split_suffix(sanitise_name(file_name, "upload.zip"), stem, suffix);
  // One day for every try, so the key and out.modified agree.
  const std::time_t now = ::time(nullptr);
  const std::string day = utc_day(now);
  for (int n = 1; n <= clash_limit; ++n) {
    // For "a.zip": "a.zip", then "a-2.zip", "a-3.zip" and so on up to "a-1000.zip".
    const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    // The index holds names of every day; the store's If-None-Match covers concurrent puts of this day.
    if (taken && taken(site, name)) continue;
    // Each put reads the descriptor from its current offset, so it is rewound before every try.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) {
      error = system_error("cannot read", file.local_path());
      return false;
    }
    const put_result_t result =
        client().put_new(bucket_, key_of(day, site, name), file.fd(), file.size(), error);
    // The object store already holds this key, so the next name is tried.
    if (result == put_result_t::taken) continue;
    if (result == put_result_t::failed) {
      error = "object store: " + error;
      return false;
    }
    // Remembered so reads right after the upload find the key without day_of_.
    remember(site, name, day);
    out.site = site;
    out.file_name = name;
    out.path.clear();
    out.size = file.size();
    out.modified = static_cast<std::int64_t>(now);
    return true;
  }
  error = "too many uploads named " + stem + suffix + " for site " + site;
  return false;
}

long s3_archive_store_t::read(const std::string& site, const std::string& file_name, std::uint64_t offset,
                              char* data, std::size_t length) const {
  const std::string day = day_for(site, file_name);
  // An unknown day gives -1; a zero-length read gives 0 without a request.
  if (day.empty() || length == 0) return day.empty() ? -1 : 0;
  std::size_t got = 0;
  bool found = false;
  std::string error;
  const bool ok = client().get_range(
      bucket_, key_of(day, site, file_name), offset, length,
      [&](const char* bytes, std::size_t n) {
        // Bytes beyond length are refused instead of being copied past the end of data.
        if (got + n > length) return false;
        std::memcpy(data + got, bytes, n);
        got += n;
        return true;
      },
      found, error);
  // A range that starts at the object's end reads as found and empty: 0.
  if (!ok || !found) return -1;
  return static_cast<long>(got);
}

bool s3_archive_store_t::stat(const std::string& site, const std::string& file_name,
                              stored_upload_t& out) const {
  const std::string day = day_for(site, file_name);
  if (day.empty()) return false;
  s3_object_t object;
  bool found = false;
  std::string error;
  if (!client().head(bucket_, key_of(day, site, file_name), object, found, error) || !found) return false;
  out.site = site;
  out.file_name = file_name;
  out.path.clear();
  out.size = object.size;
  // The object's time is not taken from the head answer, so modified stays 0.
  out.modified = 0;
  return true;
}

std::string s3_archive_store_t::local_path(const std::string&, const std::string&) const {
  // Objects have no local file; read_stored_archive then gets an empty path.
  return {};
}

bool s3_archive_store_t::remove(const std::string& site, const std::string& file_name) const {
  const std::string day = day_for(site, file_name);
  if (day.empty()) return false;
  std::string error;
  return remove_key(key_of(day, site, file_name), error);
}

bool s3_archive_store_t::remove_key(const std::string& key, std::string& error) const {
  return client().remove(bucket_, key, error);
}

bool s3_archive_store_t::list_day(const std::string& day, std::vector<s3_object_t>& out,
                                  std::string& error) const {
  return client().list(bucket_, day + "/", out, error);
}

std::vector<std::string> s3_archive_store_t::sites() const {
  std::vector<s3_object_t> objects;
  std::string error;
  std::set<std::string> names;
  // The whole bucket is listed; on failure, or for keys split_key rejects, no site is added.
  if (client().list(bucket_, "", objects, error)) {
    for (const auto& object : objects) {
      // A segment too long to name its site alone (a hashed one) cannot be turned back here.
      std::string day, segment, file, site;
      if (split_key(object.key, day, segment, file) && segment.find('~') == std::string::npos &&
          site_from_folder(std::string(), segment, site))
        names.insert(site);
    }
  }
  return {names.begin(), names.end()};
}

std::vector<stored_upload_t> s3_archive_store_t::list(const std::string& site) const {
  std::vector<s3_object_t> objects;
  std::string error;
  std::vector<stored_upload_t> out;
  // The whole bucket is listed on each call; a listing failure yields an empty vector.
  if (!client().list(bucket_, "", objects, error)) return out;
  for (const auto& object : objects) {
    std::string day, object_site, file;
    if (!split_key(object.key, day, object_site, file) || object_site != site_folder_name(site)) continue;
    stored_upload_t upload;
    upload.site = site;
    upload.file_name = file;
    upload.size = object.size;
    out.push_back(upload);
    // Each listed name's day is remembered for later reads. A name stored under two days gives two
    // entries, and the day listed last is the one kept.
    remember(site, file, day);
  }
  return out;
}

}  // namespace receiver::s3
