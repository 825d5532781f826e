// The operators' accounts: who may log in to the pages. One account a line, "name hash", where hash is the
// password's yescrypt hash as crypt(3) writes it ("$y$..."), made with log_receiver --hash-password.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace receiver {

class operator_table_t {
 public:
  // Reads the accounts; blank lines and lines starting with '#' are skipped. Returns false with a reason
  // (never a hash) when the file cannot be read, a line is malformed or a name is used twice.
  bool load(const std::string& path, std::string& error);

  std::size_t size() const { return accounts_.size(); }

  // True when the name has an account and the password matches its hash. An unknown name costs one hash
  // all the same, so it answers no faster than a wrong password.
  bool verify(const std::string& name, const std::string& password) const;
  bool has(const std::string& name) const { return accounts_.count(name) != 0; }

 private:
  std::map<std::string, std::string> accounts_;
};

// The accounts in force, replaced whole when the file is read again (SIGHUP).
class operator_registry_t {
 public:
  explicit operator_registry_t(std::string path)
      : path_(std::move(path)), table_(std::make_shared<operator_table_t>()) {}

  const std::string& path() const { return path_; }
  bool enabled() const { return !path_.empty(); }
  bool reload(std::string& error);
  std::shared_ptr<const operator_table_t> current() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const operator_table_t> table_;
};

// A new yescrypt hash of password with a fresh random salt, or empty with a reason.
std::string hash_password(const std::string& password, std::string& error);

// A name an account may have: 1 to 64 letters, digits and "._@-".
bool valid_operator_name(const std::string& name);

}  // namespace receiver
