/*
 * Turns the command line into an options_t. Switches that take no value are set at once; every
 * other option must be in with_value, takes its value after '=' or from the next argument, and is
 * checked against its own range or form. Once all arguments are read, combinations that cannot
 * work together are refused. The first problem ends parsing with false and a message in error. A
 * repeated option overwrites the earlier value, except --trusted-proxy, which collects every one.
 * usage_text gives the matching help text.
 */
#include "tools/log_receiver/options.h"

#include <cerrno>
#include <cstdlib>
#include <set>

namespace receiver {
namespace {

// Accepts plain decimal digits only: strtoull alone would also take leading blanks, a '+', or a
// '-' that wraps around, so those are refused first. A number too large for unsigned long long
// sets errno to ERANGE, and one above max is refused, so "70000" fails with max 65535. An empty
// text fails too.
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

// Every option listed here is one parse_options accepts; parse_options also takes -h as --help,
// which this text does not list.
std::string usage_text() {
  return "usage: log_receiver [OPTION]...\n"
         "  --address ADDR        address to listen on (default 127.0.0.1)\n"
         "  --port PORT           port to listen on; 0 picks a free one (default 8080)\n"
         "  --data DIR            folder for the archives and the index, one sub-folder per site (default "
         "./received)\n"
         "  --tokens FILE         accept only the 'site token' pairs listed in FILE (default: any token);\n"
         "                        SIGHUP reads the file again\n"
         "  --max-bytes N         largest request body accepted, larger ones get 413 (default 268435456)\n"
         "  --max-uploads N       uploads received at once, more get 503 (default 256)\n"
         "  --max-connections N   open connections at once, more get 503 (default 512)\n"
         "  --max-connections-per-address N\n"
         "                        open connections from one address, more get 503 (default 64)\n"
         "  --head-timeout SECONDS time to receive a request head (default 20)\n"
         "  --min-body-rate N     bytes per second an upload body must average over the window (default "
         "1024)\n"
         "  --rate-window SECONDS the window of that average (default 60)\n"
         "  --cert FILE           certificate chain (PEM) to serve HTTPS with; needs --key\n"
         "  --key FILE            private key (PEM) of the certificate\n"
         "  --keep-days N         remove archives older than N days (default: keep)\n"
         "  --max-total-bytes N   remove the oldest archives while all of them take more than N bytes "
         "(default: no cap)\n"
         "  --prune-every SECONDS time between two removal rounds (default 3600)\n"
         "  --operators FILE      accounts that may log in to the pages, 'name hash' a line; SIGHUP reads\n"
         "                        the file again\n"
         "  --open-pages          without --operators, serve the pages to anyone who can connect\n"
         "                        (without either, the pages are closed)\n"
         "  --hash-password       read a password on stdin, print its hash for the operators file, exit\n"
         "  --code-page N         Windows code page of the PCs, for entry names and text that are not UTF-8\n"
         "                        (default 936)\n"
         "  --trusted-proxy ADDR/BITS\n"
         "                        a reverse proxy whose X-Forwarded-For names the client; repeatable\n"
         "  --durability MODE     durable (default): an upload is answered 200 once its archive and row are\n"
         "                        flushed to disk; relaxed: once they are written (a power cut may lose the\n"
         "                        last ones)\n"
         "  --store s3://BUCKET   keep the archives in that bucket of an S3-compatible object store (the\n"
         "                        data folder then holds the uploads in progress); credentials from\n"
         "                        AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY\n"
         "  --s3-endpoint URL     the object store's address (default: AWS_ENDPOINT_URL)\n"
         "  --s3-region NAME      its signing region (default: AWS_REGION, else us-east-1)\n"
         "  --index WHERE         the index of uploads: sqlite:PATH (default: .index.sqlite in the data\n"
         "                        folder) or postgresql://USER@HOST/DB?... (one database for several\n"
         "                        receivers; libpq's PG* variables and password file apply)\n"
         "  --reindex             rebuild the index from the archives in the data folder at start\n"
         "  --version             show the version\n"
         "  --help                show this text\n";
}

bool parse_options(int argc, char** argv, options_t& out, std::string& error) {
  // Options that need a value; a name found neither here nor among the switches below is reported
  // as unknown.
  static const std::set<std::string> with_value = {"--address",
                                                   "--port",
                                                   "--data",
                                                   "--tokens",
                                                   "--max-bytes",
                                                   "--max-uploads",
                                                   "--cert",
                                                   "--key",
                                                   "--keep-days",
                                                   "--max-total-bytes",
                                                   "--prune-every",
                                                   "--max-connections",
                                                   "--max-connections-per-address",
                                                   "--head-timeout",
                                                   "--min-body-rate",
                                                   "--rate-window",
                                                   "--operators",
                                                   "--code-page",
                                                   "--trusted-proxy",
                                                   "--durability",
                                                   "--store",
                                                   "--index",
                                                   "--s3-endpoint",
                                                   "--s3-region"};
  // Starts at 1 to skip the program's own name.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Switches match only the whole argument, so "--help=yes" goes on to the name check and is
    // reported as unknown.
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg == "--version") {
      out.version = true;
      continue;
    }
    if (arg == "--open-pages") {
      out.open_pages = true;
      continue;
    }
    if (arg == "--hash-password") {
      out.hash_password = true;
      continue;
    }
    if (arg == "--reindex") {
      out.reindex = true;
      continue;
    }
    // Both "--name value" and "--name=value" are accepted.
    std::string name = arg;
    std::string value;
    bool has_value = false;
    std::string::size_type eq = arg.find('=');
    // Only an argument starting with "--" is split, and at its first '=', so "--data=a=b" names
    // the folder "a=b"; an empty value after '=' is kept as it is.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (with_value.count(name) == 0) {
      error = "unknown option: " + arg;
      return false;
    }
    // The next argument becomes the value even if it starts with "--", and i moves past it so it
    // is not read again as an option.
    if (!has_value) {
      if (i + 1 >= argc) {
        error = "missing value for " + name;
        return false;
      }
      value = argv[++i];
    }
    std::uint64_t number = 0;
    // Parses value into number, capped at max; zero_ok says whether 0 is allowed, so --port 0
    // passes and --max-uploads 0 does not.
    auto need_number = [&](std::uint64_t max, bool zero_ok) {
      if (!parse_unsigned(value, max, number) || (!zero_ok && number == 0)) {
        error = "bad value for " + name + ": " + value;
        return false;
      }
      return true;
    };
    if (name == "--address") {
      if (value.empty()) {
        error = "empty address";
        return false;
      }
      out.address = value;
    } else if (name == "--port") {
      if (!need_number(65535, true)) return false;
      out.port = static_cast<int>(number);
    } else if (name == "--data") {
      if (value.empty()) {
        error = "empty data folder";
        return false;
      }
      out.data_dir = value;
    } else if (name == "--tokens") {
      out.tokens_file = value;
    } else if (name == "--max-bytes") {
      // With UINT64_MAX as the cap, only parse_unsigned's overflow test limits the value; 0 is
      // refused.
      if (!need_number(UINT64_MAX, false)) return false;
      out.max_bytes = number;
    } else if (name == "--max-uploads") {
      // A cap of 100000 keeps these values within unsigned, so the casts below keep them
      // unchanged.
      if (!need_number(100000, false)) return false;
      out.max_uploads = static_cast<unsigned>(number);
    } else if (name == "--max-connections") {
      if (!need_number(100000, false)) return false;
      out.max_connections = static_cast<unsigned>(number);
    } else if (name == "--max-connections-per-address") {
      if (!need_number(100000, false)) return false;
      out.max_connections_per_address = static_cast<unsigned>(number);
    } else if (name == "--head-timeout") {
      if (!need_number(3600, false)) return false;
      out.head_timeout = static_cast<unsigned>(number);
    } else if (name == "--min-body-rate") {
      // 0 is accepted here; the cap is 2^40 bytes a second.
      if (!need_number(1ull << 40, true)) return false;
      out.min_body_rate = number;
    } else if (name == "--rate-window") {
      if (!need_number(3600, false)) return false;
      out.rate_window = static_cast<unsigned>(number);
    } else if (name == "--operators") {
      if (value.empty()) {
        error = "empty operators file name";
        return false;
      }
      out.operators_file = value;
    } else if (name == "--code-page") {
      if (!need_number(65535, false)) return false;
      out.code_page = static_cast<int>(number);
    } else if (name == "--trusted-proxy") {
      // Each --trusted-proxy adds one entry; the ADDR/BITS form is not checked here.
      out.trusted_proxies.push_back(value);
    } else if (name == "--cert") {
      out.cert_file = value;
    } else if (name == "--key") {
      out.key_file = value;
    } else if (name == "--keep-days") {
      if (!need_number(1000000, false)) return false;
      out.keep_days = number;
    } else if (name == "--max-total-bytes") {
      if (!need_number(UINT64_MAX, false)) return false;
      out.max_total_bytes = number;
    } else if (name == "--durability") {
      if (value != "durable" && value != "relaxed") {
        error = "--durability: durable or relaxed";
        return false;
      }
      // Only "durable" sets true; any other word has already been refused above.
      out.durable = value == "durable";
    } else if (name == "--store") {
      // Bucket names as S3 allows them: 3 to 63 lower-case letters, digits, dots and dashes.
      const std::string bucket = value.rfind("s3://", 0) == 0 ? value.substr(5) : std::string();
      if (bucket.size() < 3 || bucket.size() > 63 ||
          bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos) {
        error = "--store: s3://BUCKET (3 to 63 of a-z 0-9 . -)";
        return false;
      }
      out.s3_bucket = bucket;
    } else if (name == "--index") {
      // "sqlite:" needs a non-empty path after its 7-byte prefix; choosing one kind of index
      // clears the other, so the last --index given wins.
      if (value.rfind("sqlite:", 0) == 0 && value.size() > 7) {
        out.sqlite_index = value.substr(7);
        out.postgres_index.clear();
      } else if (value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0) {
        out.postgres_index = value;
        out.sqlite_index.clear();
      } else {
        error = "--index: sqlite:PATH or postgresql://...";
        return false;
      }
    } else if (name == "--s3-endpoint") {
      out.s3_endpoint = value;
    } else if (name == "--s3-region") {
      out.s3_region = value;
    } else if (name == "--prune-every") {
      // The cap is 31 days in seconds: 31 × 24 × 3600 = 2678400.
      if (!need_number(31u * 24 * 3600, false)) return false;
      out.prune_every = number;
    }
  }
  // These checks run after every argument has been read, so where an option stands on the line
  // does not change them.
  if (out.open_pages && !out.operators_file.empty()) {
    error = "--open-pages and --operators exclude each other";
    return false;
  }
  if (out.s3_bucket.empty() && (!out.s3_endpoint.empty() || !out.s3_region.empty())) {
    error = "--s3-endpoint and --s3-region need --store s3://BUCKET";
    return false;
  }
  // Parsing refuses 0 for both --keep-days and --max-total-bytes, so any value given for either
  // makes this test true.
  if (!out.s3_bucket.empty() && (out.keep_days > 0 || out.max_total_bytes > 0)) {
    // Removal goes by the index's rows first, and the bucket's names carry the day of each row.
    error = "--keep-days and --max-total-bytes do not work with --store s3:// yet";
    return false;
  }
  if (!out.postgres_index.empty() && (out.keep_days > 0 || out.max_total_bytes > 0 || out.reindex)) {
    // A shared index holds the rows of other receivers' archives: one receiver's folder can neither
    // rebuild it nor prune by it.
    error = "--keep-days, --max-total-bytes and --reindex do not work with --index postgresql:// yet";
    return false;
  }
  if (!out.s3_bucket.empty() && out.reindex) {
    error = "--reindex reads the data folder: not with --store s3://";
    return false;
  }
  // A certificate needs its key and a key its certificate: name both files or neither.
  if (out.cert_file.empty() != out.key_file.empty()) {
    error = "--cert and --key go together";
    return false;
  }
  return true;
}

}  // namespace receiver
