#include "tools/log_receiver/options.h"

#include <cerrno>
#include <cstdlib>

namespace receiver {
namespace {

bool parse_unsigned(const std::string& text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

}  // namespace

std::string usage_text() {
  return "usage: log_receiver [--address ADDR] [--port PORT] [--data DIR] [--tokens FILE] [--max-bytes N]\n"
         "  --address ADDR   address to listen on (default 127.0.0.1)\n"
         "  --port PORT      port to listen on; 0 picks a free one (default 8080)\n"
         "  --data DIR       folder for the received archives, one sub-folder per site (default ./received)\n"
         "  --tokens FILE    accept only the 'site token' pairs listed in FILE (default: any token)\n"
         "  --max-bytes N    largest request body accepted, larger ones get 413 (default 268435456)\n"
         "  --help           show this text\n";
}

bool parse_options(int argc, char** argv, options_t& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    // Both "--name value" and "--name=value" are accepted.
    std::string name = arg;
    std::string value;
    bool has_value = false;
    std::string::size_type eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name != "--address" && name != "--port" && name != "--data" && name != "--tokens" &&
        name != "--max-bytes") {
      error = "unknown option: " + arg;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        error = "missing value for " + name;
        return false;
      }
      value = argv[++i];
    }
    if (name == "--address") {
      if (value.empty()) {
        error = "empty address";
        return false;
      }
      out.address = value;
    } else if (name == "--port") {
      std::uint64_t port = 0;
      if (!parse_unsigned(value, 65535, port)) {
        error = "bad port: " + value;
        return false;
      }
      out.port = static_cast<int>(port);
    } else if (name == "--data") {
      if (value.empty()) {
        error = "empty data folder";
        return false;
      }
      out.data_dir = value;
    } else if (name == "--tokens") {
      out.tokens_file = value;
    } else {
      std::uint64_t bytes = 0;
      if (!parse_unsigned(value, UINT64_MAX, bytes) || bytes == 0) {
        error = "bad byte count: " + value;
        return false;
      }
      out.max_bytes = bytes;
    }
  }
  return true;
}

}  // namespace receiver
