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
  bool help = false;
};

// Parses argv into out. Returns false and a one-line reason in error on bad usage.
bool parse_options(int argc, char** argv, options_t& out, std::string& error);

std::string usage_text();

}  // namespace receiver
