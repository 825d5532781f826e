#include "tools/log_receiver/tokens.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace receiver {

bool equal_constant_time(const std::string& a, const std::string& b) {
  // Walk the longer of the two so that a short guess takes as long as a long one, and fold every
  // difference, the length included, into one accumulator that is only tested at the end.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = diff | static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool token_table_t::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read tokens file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string site, token, extra;
    if (!(fields >> site) || site[0] == '#') continue;
    if (!(fields >> token) || (fields >> extra)) {
      // The line is not quoted in the message: it may hold a token.
      error = path + ":" + std::to_string(number) + ": expected 'site token'";
      return false;
    }
    tokens_[site] = token;
  }
  enabled_ = true;
  return true;
}

bool token_table_t::accepts(const std::string& site, const std::string& token) const {
  if (!enabled_) return true;
  auto it = tokens_.find(site);
  // An unknown site still pays for one comparison, so it answers no faster than a wrong token.
  static const std::string nothing(32, '\0');
  bool same = equal_constant_time(it == tokens_.end() ? nothing : it->second, token);
  return it != tokens_.end() && same;
}

bool token_registry_t::reload(std::string& error) {
  if (path_.empty()) return true;
  auto table = std::make_shared<token_table_t>();
  if (!table->load(path_, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = std::move(table);
  return true;
}

std::shared_ptr<const token_table_t> token_registry_t::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

std::string tokens_file_mode_warning(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
  return "tokens file " + path + " has mode " + mode + ": other users can read the tokens (chmod 600 it)";
}

}  // namespace receiver
