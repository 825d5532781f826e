#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  unsigned max_uploads = 256;                 // uploads received at once; more get 503
  std::uint64_t keep_days = 0;                // 0: archives are kept whatever their age
  std::uint64_t max_total_bytes = 0;          // 0: no cap on the archives' total size
  std::uint64_t prune_every = 3600;           // seconds between two prune rounds
  unsigned max_connections = 512;             // open connections at once; more get 503
  unsigned max_connections_per_address = 64;  // from one client address (a café's PCs share one)
  unsigned head_timeout = 20;                 // seconds to receive a request head
  std::uint64_t min_body_rate = 1024;         // bytes per second an upload body must keep up ...
  unsigned rate_window = 60;                  // ... averaged over this many seconds
  std::string operators_file;                 // set: the pages need a login
  bool open_pages = false;  // no accounts: the pages are served to anyone only when this is set
  int code_page = 936;      // the PCs' ANSI code page, for entry names and text that are not UTF-8
  std::vector<std::string> trusted_proxies;  // ADDR/BITS whose X-Forwarded-For names the client
  bool hash_password = false;
  bool durable = true;  // --durability: fsync archives, folders and commits before the 200
  bool reindex = false;
  // --index: sqlite:PATH (default: the data folder's .index.sqlite) or a postgresql:// URI, shared by
  // every receiver that names it.
  std::string sqlite_index;
  std::string postgres_index;
  std::string s3_bucket;    // --store s3://BUCKET: archives in that bucket, not in the data folder
  std::string s3_endpoint;  // empty: AWS_ENDPOINT_URL
  std::string s3_region;    // empty: AWS_REGION, AWS_DEFAULT_REGION or us-east-1
  bool help = false;
  bool version = false;
};

// Parses argv into out. Returns false and a one-line reason in error on bad usage.
bool parse_options(int argc, char** argv, options_t& out, std::string& error);

std::string usage_text();

}  // namespace receiver
