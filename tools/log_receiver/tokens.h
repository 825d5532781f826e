#pragma once

#include <map>
#include <string>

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

 private:
  bool enabled_ = false;
  std::map<std::string, std::string> tokens_;
};

// Compares two secrets in time that depends only on their lengths, not on where they first differ.
bool equal_constant_time(const std::string& a, const std::string& b);

}  // namespace receiver
