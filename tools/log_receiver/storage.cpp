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

namespace receiver {
namespace {

constexpr std::size_t name_limit = 120;
constexpr int clash_limit = 10000;
// Hidden, so the listing of the data folder never takes an upload in progress for a site.
constexpr const char* INCOMING_PREFIX = ".incoming-";

bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" ._-+@(),", c) != nullptr;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// "name.zip" -> ("name", ".zip"); a name without a dot, or with its only dot in front, has no suffix.
void split_suffix(const std::string& name, std::string& stem, std::string& suffix) {
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    suffix.clear();
  } else {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
}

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

bool make_folder(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    // lstat: a link planted where a folder belongs must not redirect the uploads.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  error = system_error("cannot create folder", path);
  return false;
}

}  // namespace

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

upload_store_t::~upload_store_t() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool upload_store_t::prepare(std::string& error) {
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
      if (std::strncmp(entry->d_name, INCOMING_PREFIX, std::strlen(INCOMING_PREFIX)) == 0) {
        ::unlink((root_ + "/" + entry->d_name).c_str());
      }
    }
    ::closedir(dir);
  }
  return writable(error);
}

bool upload_store_t::writable(std::string& error) const {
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

std::string upload_store_t::find(const std::string& site_name, const std::string& file_name) const {
  if (site_name.empty() || file_name.empty() || sanitise_name(site_name, "") != site_name ||
      sanitise_name(file_name, "") != file_name) {
    return {};
  }
  const std::string path = root_ + "/" + site_name + "/" + file_name;
  struct stat st;
  if (::lstat((root_ + "/" + site_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

bool upload_store_t::remove(const std::string& site_name, const std::string& file_name) const {
  const std::string path = find(site_name, file_name);
  if (path.empty()) return false;
  bool removed = ::unlink(path.c_str()) == 0;
  ::rmdir((root_ + "/" + site_name).c_str());  // fails, as it should, while other archives remain
  return removed;
}

incoming_file_t::~incoming_file_t() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool incoming_file_t::open(std::string& error) {
  path_ = store_.root() + "/" + INCOMING_PREFIX + "XXXXXX";
  fd_ = ::mkostemp(&path_[0], O_CLOEXEC);
  if (fd_ < 0) {
    error = system_error("cannot create a file in", store_.root());
    path_.clear();
    return false;
  }
  return true;
}

bool incoming_file_t::write(const char* data, std::size_t length) {
  if (fd_ < 0 || !write_error_.empty()) return false;
  if (!write_all(fd_, data, length)) {
    write_error_ = system_error("cannot write", path_);
    return false;
  }
  size_ += length;
  return true;
}

bool incoming_file_t::commit(const std::string& site, const std::string& file_name, stored_upload_t& out,
                             std::string& error) {
  if (!write_error_.empty()) {
    error = write_error_;
    return false;
  }
  ::fchmod(fd_, 0644);
  if (::close(fd_) != 0) {
    fd_ = -1;
    error = system_error("cannot write", path_);
    return false;
  }
  fd_ = -1;
  const std::string site_name = sanitise_name(site, "unnamed-site");
  const std::string folder = store_.root() + "/" + site_name;
  if (!make_folder(folder, error)) return false;

  std::string stem, suffix;
  split_suffix(sanitise_name(file_name, "upload.zip"), stem, suffix);
  for (int n = 1; n <= clash_limit; ++n) {
    const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    const std::string path = folder + "/" + name;
    // link() never replaces: "the name is free" and "the file is ours" are one step, also between
    // concurrent uploads, and the archive appears under its name whole.
    if (::link(path_.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) continue;
      error = system_error("cannot store", path);
      return false;
    }
    ::unlink(path_.c_str());
    path_.clear();
    out.site = site_name;
    out.file_name = name;
    out.path = path;
    out.size = size_;
    out.modified = static_cast<std::int64_t>(::time(nullptr));
    return true;
  }
  error = "too many uploads named " + stem + suffix + " for site " + site_name;
  return false;
}

bool upload_store_t::store(const std::string& site, const std::string& file_name, const std::string& bytes,
                           stored_upload_t& out, std::string& error) const {
  const std::string site_name = sanitise_name(site, "unnamed-site");
  const std::string folder = root_ + "/" + site_name;
  if (!make_folder(folder, error)) return false;

  std::string stem, suffix;
  split_suffix(sanitise_name(file_name, "upload.zip"), stem, suffix);
  for (int n = 1; n <= clash_limit; ++n) {
    const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    const std::string path = folder + "/" + name;
    // O_EXCL makes "the name is free" and "the file is ours" one step, also between concurrent uploads.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = system_error("cannot create", path);
      return false;
    }
    bool written = write_all(fd, bytes);
    int saved = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      saved = errno;
    }
    if (!written) {
      ::unlink(path.c_str());
      errno = saved;
      error = system_error("cannot write", path);
      return false;
    }
    out.site = site_name;
    out.file_name = name;
    out.path = path;
    out.size = bytes.size();
    out.modified = static_cast<std::int64_t>(::time(nullptr));
    return true;
  }
  error = "too many uploads named " + stem + suffix + " for site " + site_name;
  return false;
}

std::vector<stored_upload_t> upload_store_t::list() const {
  std::vector<stored_upload_t> uploads;
  auto names_in = [](const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
      }
      ::closedir(dir);
    }
    return names;
  };
  for (const std::string& site : names_in(root_)) {
    const std::string folder = root_ + "/" + site;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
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
  }
  std::sort(uploads.begin(), uploads.end(), [](const stored_upload_t& a, const stored_upload_t& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    if (a.site != b.site) return a.site < b.site;
    return a.file_name < b.file_name;
  });
  return uploads;
}

}  // namespace receiver
