#include "tools/log_receiver/crash_summary.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "minidump/minidump.h"
#include "tools/log_receiver/zip_entry.h"

namespace receiver {

bool is_dump_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".dmp";
}

std::string hex_text(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// Texts from a dump are the sender's: control characters (a NUL among them) become '?', so no page, log or
// API answer carries them.
std::string clean(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// Dumps unpacked at once, across all uploads: each holds up to max_dump_size, so this bounds what dump
// reading adds to the receiver's memory however many uploads arrive together. A read takes tens of
// milliseconds, so a wait for a turn is short.
class dump_turns_t {
 public:
  void take() {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [this] { return busy_ < max_dumps_at_once; });
    ++busy_;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::size_t busy_ = 0;
};

dump_turns_t dump_turns;

// A turn held for a scope.
struct dump_turn_t {
  dump_turn_t() { dump_turns.take(); }
  ~dump_turn_t() { dump_turns.give(); }
  dump_turn_t(const dump_turn_t&) = delete;
  dump_turn_t& operator=(const dump_turn_t&) = delete;
};

}  // namespace

dump_summary_t summarize_dump(const unsigned char* bytes, std::size_t size) {
  dump_summary_t out;
  const minidump::summary_t s = minidump::summarize(bytes, size);
  if (!s.readable) {
    out.error = s.error.empty() ? "not a crash dump" : clean(s.error);
    return out;
  }
  // A dump cut short keeps its header and directory but loses the streams past the cut; without its
  // exception it says nothing about the crash, and grouping it as "no exception" would mislead.
  if (!s.exception && !s.damaged.empty()) {
    out.error = "damaged:";
    for (const std::string& d : s.damaged) out.error += (out.error.size() > 8 ? "; " : " ") + clean(d);
    return out;
  }
  out.readable = true;
  out.signature = clean(minidump::crash_signature(s));
  if (s.main_module) {
    out.main_module = clean(s.main_module->name);
    out.main_version = clean(s.main_module->version.value_or(""));
  }
  if (s.exception) {
    out.exception_code = s.exception->code;
    out.exception_address = s.exception->address;
    out.thread_id = s.exception->thread_id;
    if (const char* name = minidump::exception_name(s.exception->code)) out.exception_name = name;
  }
  if (s.crash_module) {
    out.crash_module = clean(s.crash_module->name);
    out.crash_offset = s.crash_offset;
  }
  if (s.system) {
    out.windows = std::to_string(s.system->major) + "." + std::to_string(s.system->minor) + "." +
                  std::to_string(s.system->build);
    if (!s.system->service_pack.empty()) out.windows += " " + clean(s.system->service_pack);
    const char* arch = minidump::architecture_name(s.system->architecture);
    out.processor = (arch ? std::string(arch) : "architecture " + std::to_string(s.system->architecture)) +
                    ", " + std::to_string(s.system->processors) + " processors";
  }
  out.crash_time = s.time_stamp;
  if (s.uptime) out.uptime = static_cast<std::int64_t>(*s.uptime);
  for (const std::string& d : s.damaged) out.damaged += (out.damaged.empty() ? "" : "; ") + clean(d);
  return out;
}

std::vector<dump_summary_t> read_dump_summaries(const std::string& path, const zip_listing_t& listing,
                                                std::size_t limit) {
  std::vector<dump_summary_t> out;
  std::uint64_t spent = 0;
  std::size_t read = 0;
  for (std::size_t i = 0; i < listing.entries.size() && i < limit; ++i) {
    const zip_entry_t& e = listing.entries[i];
    if (!is_dump_name(e.name) || (!e.name.empty() && e.name.back() == '/')) continue;
    dump_summary_t summary;
    if (e.uncompressed_size > max_dump_size) {
      summary.error = "larger than " + std::to_string(max_dump_size >> 20) + " MiB unpacked; not read";
    } else if (read >= max_dumps_per_archive || spent + e.uncompressed_size > max_dump_bytes_per_archive) {
      summary.error = "not read: the archive holds more dumps than are read per upload";
    } else {
      ++read;
      const dump_turn_t turn;
      std::string bytes;
      bytes.reserve(static_cast<std::size_t>(e.uncompressed_size));
      std::string error;
      // The sink refuses anything past the cap, whatever sizes the archive claims.
      const bool ok = read_zip_entry(
          path, e, max_dump_size + 1,
          [&](const char* data, std::size_t length) {
            bytes.append(data, length);
            return bytes.size() <= max_dump_size;
          },
          error);
      spent += bytes.size();
      if (bytes.size() > max_dump_size) {
        summary.error = "unpacks to more than " + std::to_string(max_dump_size >> 20) + " MiB";
      } else if (!ok) {
        summary.error = "cannot unpack: " + error;
      } else {
        summary = summarize_dump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      }
    }
    summary.index = static_cast<std::int64_t>(i);
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace receiver
