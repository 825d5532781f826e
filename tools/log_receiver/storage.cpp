#include "tools/log_receiver/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace receiver {
namespace {

constexpr std::size_t NAME_LIMIT = 120;
constexpr int CLASH_LIMIT = 10000;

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

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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
  if (out.size() > NAME_LIMIT) out.resize(NAME_LIMIT);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? fallback : out;
}

bool upload_store_t::prepare(std::string& error) const { return make_folder(root_, error); }

bool upload_store_t::store(const std::string& site, const std::string& file_name, const std::string& bytes,
                           stored_upload_t& out, std::string& error) const {
  const std::string site_name = sanitise_name(site, "unnamed-site");
  const std::string folder = root_ + "/" + site_name;
  if (!make_folder(folder, error)) return false;

  std::string stem, suffix;
  split_suffix(sanitise_name(file_name, "upload.zip"), stem, suffix);
  for (int n = 1; n <= CLASH_LIMIT; ++n) {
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
