#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/log_receiver/zip_listing.h"

namespace receiver {

// A crash dump entry of a stored archive, as read once when the archive is stored.
struct dump_summary_t {
  std::int64_t index = 0;  // the entry's index in the archive
  bool readable = false;
  std::string error;  // why it is unreadable
  std::string signature;
  std::string main_module, main_version;
  std::int64_t exception_code = -1;  // -1: the dump holds no exception
  std::string exception_name;        // the code's usual name, or empty
  std::string crash_module;          // empty: no module holds the address
  std::uint64_t crash_offset = 0;
  std::uint64_t exception_address = 0;
  std::string windows;  // "10.0.19045" and the service pack text, if any
  std::string processor;
  std::int64_t crash_time = 0;  // Unix time; 0: not recorded
  std::int64_t uptime = -1;     // seconds; -1: not recorded
  std::int64_t thread_id = -1;
  std::string damaged;  // streams that were present but damaged, "; "-joined
};

// A dump entry is read only up to this size unpacked; a larger one is unreadable.
constexpr std::uint64_t max_dump_size = 10 * 1024 * 1024;
// Dumps read per archive at most, and their unpacked bytes at most; past either, the rest are recorded as
// unreadable without being read, so storing an archive stays within a fixed time whatever it holds.
constexpr std::size_t max_dumps_per_archive = 50;
constexpr std::uint64_t max_dump_bytes_per_archive = 64 * 1024 * 1024;
// Dumps unpacked at the same time across all uploads; the others wait their turn.
constexpr std::size_t max_dumps_at_once = 8;

// Whether an entry name is a crash dump's ("*.dmp", any case).
bool is_dump_name(const std::string& name);

// Reads the dump entries of the archive at path among the listing's entries (the first limit of them).
std::vector<dump_summary_t> read_dump_summaries(const std::string& path, const zip_listing_t& listing,
                                                std::size_t limit);

// Summarises dump bytes already in memory.
dump_summary_t summarize_dump(const unsigned char* bytes, std::size_t size);

// "0xc0000005", "render.dll+0x1a2b".
std::string hex_text(std::uint64_t value);

}  // namespace receiver
