#include "tools/log_receiver/operators.h"

#include <crypt.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/log_receiver/tokens.h"

namespace receiver {
namespace {

// crypt_rn with its own work area: crypt_data is about 32 KiB, too large for a request thread's stack
// to take lightly, and crypt() alone is not thread-safe.
std::string crypt_text(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // A failed hash starts with '*' (or is null); it never equals a stored hash.
  return out == nullptr || out[0] == '*' ? std::string() : std::string(out);
}

// The hash an unknown name is checked against: a yescrypt hash of a password nobody knows, made once.
const std::string& decoy_hash() {
  static const std::string hash = [] {
    std::string error;
    return hash_password("decoy password no account has", error);
  }();
  return hash;
}

}  // namespace

bool valid_operator_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string hash_password(const std::string& password, std::string& error) {
  // The library's default cost for yescrypt; the salt comes from the system's random source.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    error = "the system's crypt library cannot make a yescrypt salt";
    return {};
  }
  std::string hash = crypt_text(password, setting);
  if (hash.empty()) error = "the system's crypt library cannot hash with yescrypt";
  return hash;
}

bool operator_table_t::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read operators file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string name, hash, extra;
    if (!(fields >> name) || name[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (!(fields >> hash) || (fields >> extra)) {
      error = where + "expected 'name hash'";
      return false;
    }
    if (!valid_operator_name(name)) {
      error = where + "a name is 1 to 64 letters, digits and ._@-";
      return false;
    }
    if (hash.rfind("$y$", 0) != 0 && hash.rfind("$gy$", 0) != 0) {
      error = where + "the hash is not a yescrypt hash (make one with log_receiver --hash-password)";
      return false;
    }
    if (!accounts_.emplace(name, hash).second) {
      error = where + "the name " + name + " is there twice";
      return false;
    }
  }
  return true;
}

bool operator_table_t::verify(const std::string& name, const std::string& password) const {
  const auto it = accounts_.find(name);
  const std::string& stored = it == accounts_.end() ? decoy_hash() : it->second;
  const std::string computed = crypt_text(password, stored);
  const bool same = !computed.empty() && equal_constant_time(computed, stored);
  return it != accounts_.end() && same;
}

bool operator_registry_t::reload(std::string& error) {
  if (path_.empty()) return true;
  auto table = std::make_shared<operator_table_t>();
  if (!table->load(path_, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = std::move(table);
  return true;
}

std::shared_ptr<const operator_table_t> operator_registry_t::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

}  // namespace receiver
