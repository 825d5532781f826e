// What the crash program (crash_program.cpp) wrote about itself before it crashed, and the check of a dump's
// summary against it: shared by the test of the checked-in dumps and the test that crashes the program under
// Wine.
#pragma once

#include <map>
#include <string>

#include "minidump/minidump.h"

namespace minidump_test {

// "key=value" lines.
std::map<std::string, std::string> parse_facts(const std::string& text);

// Checks every field of the summary that the facts tell (gtest expectations; the caller adds the dump's name
// with SCOPED_TRACE).
void expect_summary_matches(const minidump::summary_t& summary,
                            const std::map<std::string, std::string>& facts);

}  // namespace minidump_test
