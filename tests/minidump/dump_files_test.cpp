// The dumps the crash program wrote under Wine, checked in (gzip-compressed) beside their facts in dumps/:
// every field of each summary against what the program knew about itself, and the same dumps cut short at
// many lengths, which must read without a fault and never report a field the cut has taken away.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minidump/minidump.h"
#include "tests/minidump/crash_facts.h"

namespace {

using bytes_t = std::vector<unsigned char>;

std::string dumps_folder() {
  return std::string(MINIDUMP_TEST_DUMPS) + "/";
}

bytes_t gunzip(const std::string& path) {
  bytes_t out;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return out;
  unsigned char chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
  gzclose(in);
  return out;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kinds[] = {"access_violation", "divide_by_zero", "raise"};

TEST(MinidumpFiles, EveryFieldMatchesWhatTheProgramKnew) {
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const bytes_t dump = gunzip(dumps_folder() + kind + ".dmp.gz");
    ASSERT_GT(dump.size(), 1000u);
    const auto facts = minidump_test::parse_facts(text_of(dumps_folder() + kind + ".facts"));
    ASSERT_EQ(facts.at("kind"), kind);
    const minidump::summary_t s = minidump::summarize(dump.data(), dump.size());
    minidump_test::expect_summary_matches(s, facts);
    // Wine's dumps: its own stream type 0xFFF0 and an unused last entry are skipped; no process times.
    EXPECT_FALSE(s.uptime);
  }
}

TEST(MinidumpFiles, ExceptionNamesOfTheRealCrashes) {
  const std::pair<const char*, const char*> names[] = {{"access_violation", "EXCEPTION_ACCESS_VIOLATION"},
                                                       {"divide_by_zero", "EXCEPTION_INT_DIVIDE_BY_ZERO"}};
  for (const auto& [kind, name] : names) {
    const bytes_t dump = gunzip(dumps_folder() + kind + ".dmp.gz");
    const minidump::summary_t s = minidump::summarize(dump.data(), dump.size());
    ASSERT_TRUE(s.exception) << kind;
    EXPECT_STREQ(minidump::exception_name(s.exception->code), name);
  }
}

// A dump cut short (a crash handler killed while writing, a partial upload) gives what lies in the part that
// is there: the fields whose streams survive stay exactly as in the whole dump.
TEST(MinidumpFiles, CutShortAtManyLengths) {
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const bytes_t dump = gunzip(dumps_folder() + kind + ".dmp.gz");
    const minidump::summary_t whole = minidump::summarize(dump.data(), dump.size());
    ASSERT_TRUE(whole.readable);
    std::size_t readable = 0;
    for (std::size_t size = 0; size < dump.size(); size += 1 + size / 16) {
      const bytes_t cut(dump.begin(), dump.begin() + size);
      const minidump::summary_t s = minidump::summarize(cut.data(), cut.size());
      if (!s.readable) continue;
      ++readable;
      if (s.main_module) {
        EXPECT_EQ(s.main_module->path, whole.main_module->path) << size;
      }
      if (s.exception) {
        EXPECT_EQ(s.exception->code, whole.exception->code) << size;
      }
      if (s.crash_module) {
        EXPECT_EQ(s.crash_offset, whole.crash_offset) << size;
      }
      if (s.system) {
        EXPECT_EQ(s.system->build, whole.system->build) << size;
      }
      EXPECT_EQ(s.damaged.empty(), false) << size;
    }
    EXPECT_GT(readable, 10u);
  }
}

}  // namespace
