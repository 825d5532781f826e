// The crash program under Wine, once per way of crashing: it writes a dump of itself and what it knows about
// itself, and every field of the dump's summary must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minidump/minidump.h"
#include "platform/module.h"
#include "platform/testing/process.h"
#include "tests/minidump/crash_facts.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each kind runs the crash program in its own process, which writes its dump and facts file into
// one shared temporary folder under names taken from the kind.
TEST(CrashUnderWine, EveryWayOfCrashingGivesItsOwnSummary) {
  const fs::path crasher = fs::path(platform::module_folder()) / "minidump_crasher.exe";
  ASSERT_TRUE(fs::exists(crasher)) << crasher;
  const test_support::temp_folder_t folder;
  // Each kind's expected exit code is its exception code, which the program's filter passes on as
  // the exit code. Its expected name is the one the reader should give that code; the raised code
  // 0xE1050001 has no name, so its nullptr means exception_name must answer nullptr.
  const struct {
    const wchar_t* kind;
    unsigned exit_code;
    const char* name;
  } kinds[] = {
      {L"access_violation", 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {L"divide_by_zero", 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {L"illegal_instruction", 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {L"stack_overflow", 0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {L"raise", 0xE1050001, nullptr},
      {L"null_call", 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
  };
  std::vector<std::string> signatures;
  for (const auto& k : kinds) {
    const std::string kind = fs::path(k.kind).string();
    SCOPED_TRACE(kind);
    const fs::path dump = folder.path() / (kind + ".dmp"), facts = folder.path() / (kind + ".facts");
    // The status is compared as unsigned because codes such as 0xC0000005 do not fit in a positive
    // int.
    const int status = platform::run_process(crasher.wstring(), {k.kind, dump.wstring(), facts.wstring()});
    EXPECT_EQ(static_cast<unsigned>(status), k.exit_code);
    const std::string bytes = contents(dump);
    // A missing or empty dump reads as an empty string and stops this kind here, before summarize
    // sees it.
    ASSERT_GT(bytes.size(), 1000u);
    const minidump::summary_t s =
        minidump::summarize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const auto known = minidump_test::parse_facts(contents(facts));
    // The facts must name the kind that was asked for, so a facts file left from another run
    // cannot pass.
    ASSERT_EQ(known.at("kind"), kind);
    minidump_test::expect_summary_matches(s, known);
    ASSERT_TRUE(s.exception);
    if (k.name != nullptr)
      EXPECT_STREQ(minidump::exception_name(s.exception->code), k.name);
    else
      EXPECT_EQ(minidump::exception_name(s.exception->code), nullptr);
    signatures.push_back(minidump::crash_signature(s));
  }
  // Six ways of crashing, six groups.
  std::sort(signatures.begin(), signatures.end());
  // After sorting, unique returns end only when no two neighbours are equal, so each kind must
  // give its own signature. access_violation and null_call share code 0xC0000005, so they have to
  // differ by where they faulted: one at an offset in the program's module, the other at 0x10,
  // which no module holds.
  EXPECT_EQ(std::unique(signatures.begin(), signatures.end()), signatures.end());
}

}  // namespace
