#pragma once

#include <cstdint>
#include <string>

namespace receiver {

// Command-line settings of the receiver. The defaults suit a developer machine: loopback only, the port the
// tool's built-in default address points at, and a data folder in the current directory.
struct options_t {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0 lets the system choose a free port
  std::string data_dir = "received";
  std::string tokens_file;  // empty: every token is accepted
  std::uint64_t max_bytes = 256ull * 1024 * 1024;
  std::string cert_file;  // both set: HTTPS
  std::string key_file;
  unsigned max_uploads = 256;         // uploads received at once; more get 503
  std::uint64_t keep_days = 0;        // 0: archives are kept whatever their age
  std::uint64_t max_total_bytes = 0;  // 0: no cap on the archives' total size
  std::uint64_t prune_every = 3600;   // seconds between two prune rounds
  bool reindex = false;
  bool help = false;
  bool version = false;
};

// Parses argv into out. Returns false and a one-line reason in error on bad usage.
bool parse_options(int argc, char** argv, options_t& out, std::string& error);

std::string usage_text();

}  // namespace receiver
