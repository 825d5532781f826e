// Fuzz target for the crash-dump reader (minidump/), which the receiver is to run on dumps that arrive from
// anywhere. Any bytes must give a summary or "unreadable" with a reason, never a read outside the input (the
// sanitizers watch every access), and a summary must hold together:
//   - readable comes with an empty error, unreadable with a reason and no field set;
//   - every count the summary reports fits in the input, at the size of its entries;
//   - a module's name is the last part of its path, and no name is longer than the input could spell;
//   - a crashing module holds the exception address at the reported offset;
//   - an uptime is the crash time less the process's start;
//   - the signature is empty exactly when the dump is unreadable, and reading twice gives the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "minidump/minidump.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "minidump fuzz: %s\n", what);
  std::abort();
}

void check_module(const minidump::module_t& m, std::size_t size) {
  check(m.path.size() <= size / 2 * 3, "a name longer than the input could spell");
  check(m.path.size() >= m.name.size() &&
            m.path.compare(m.path.size() - m.name.size(), m.name.size(), m.name) == 0,
        "a module name that does not end its path");
  check(m.name.find_first_of("\\/") == std::string::npos, "a base name with a folder in it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const minidump::summary_t s = minidump::summarize(input, size);
  check(s.readable == s.error.empty(), "readable and error disagree");
  const std::string signature = minidump::crash_signature(s);
  check(signature.empty() == !s.readable, "signature and readable disagree");
  if (!s.readable) {
    check(!s.main_module && !s.exception && !s.crash_module && !s.system && !s.uptime && s.damaged.empty(),
          "an unreadable dump with fields");
    return 0;
  }

  check(std::uint64_t{s.stream_count} * minidump::directory_entry_size + minidump::header_size <= size,
        "more streams than fit");
  check(std::uint64_t{s.module_count} * minidump::module_entry_size <= size, "more modules than fit");
  check(std::uint64_t{s.thread_count} * minidump::thread_entry_size <= size, "more threads than fit");
  if (s.main_module) {
    check(s.module_count >= 1, "a main module without a module list");
    check_module(*s.main_module, size);
  }
  if (s.crash_module) {
    check(s.exception.has_value(), "a crashing module without an exception");
    check_module(*s.crash_module, size);
    check(s.crash_offset < s.crash_module->size, "offset past the crashing module's image");
    check(s.exception->address - s.crash_module->base == s.crash_offset, "offset is not address less base");
  }
  if (s.crash_thread_listed) check(s.exception && s.thread_count >= 1, "a listed thread without a list");
  if (s.uptime) {
    check(s.process_create_time && *s.process_create_time <= s.time_stamp, "uptime without a start before");
    check(*s.uptime == s.time_stamp - *s.process_create_time, "uptime is not crash time less start");
  }
  if (s.system) check(s.system->service_pack.size() <= size / 2 * 3, "a service pack longer than the input");
  check(minidump::crash_signature(minidump::summarize(input, size)) == signature, "two reads differ");
  return 0;
}
