#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace receiver {

// The optional list of sites and their access tokens. Without a list every token is accepted.
class token_table_t {
 public:
  // Reads "site token" pairs, one per line; blank lines and lines starting with '#' are skipped.
  // Returns false with a reason (never a token) when the file cannot be read or a line is malformed.
  bool load(const std::string& path, std::string& error);

  bool enabled() const { return enabled_; }

  // True when no list is loaded, or the site is listed with exactly this token.
  bool accepts(const std::string& site, const std::string& token) const;

  std::size_t size() const { return tokens_.size(); }
  // True when a list is loaded and names the site.
  // The site ids the file lists (none when tokens are not checked), in byte order.
  std::vector<std::string> sites() const {
    std::vector<std::string> out;
    if (enabled_) {
      for (const auto& entry : tokens_) out.push_back(entry.first);
    }
    return out;
  }
  bool lists(const std::string& site) const { return enabled_ && tokens_.count(site) != 0; }

 private:
  bool enabled_ = false;
  std::map<std::string, std::string> tokens_;
};

// The table in force, shared by the request threads and replaced whole when the file is read again, so a
// request sees either the old table or the new one.
class token_registry_t {
 public:
  explicit token_registry_t(std::string path)
      : path_(std::move(path)), table_(std::make_shared<token_table_t>()) {}

  const std::string& path() const { return path_; }

  // Reads the file into a new table and puts it in force; on failure the old table stays and error says why.
  bool reload(std::string& error);

  std::shared_ptr<const token_table_t> current() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const token_table_t> table_;
};

// A note when the file can be read by users other than its owner (its tokens are secrets), else empty.
std::string tokens_file_mode_warning(const std::string& path);

// Compares two secrets in time that depends only on their lengths, not on where they first differ.
bool equal_constant_time(const std::string& a, const std::string& b);

}  // namespace receiver
