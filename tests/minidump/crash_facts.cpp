/*
 * Checks a minidump summary against facts that the crashing program wrote as key=value lines.
 * parse_facts turns that text into a map, and expect_summary_matches compares it field by field
 * with the summary: the main module, the exception, where the crash lies, the crash signature, the
 * system, and the time and process. The crash location is checked in one of three ways, chosen by
 * which key the facts hold: "offset", "address", or neither. Facts are read with at(), so a
 * missing key throws, and number() throws on text that is not a number.
 */
#include "tests/minidump/crash_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace minidump_test {

namespace {

// Base 0 lets stoull read "0x" values as hex, values with a leading 0 as octal, and the rest as
// decimal, so "0x1f" and "31" both give 31.
std::uint64_t number(const std::string& text) {
  return std::stoull(text, nullptr, 0);
}

// Lowers ASCII letters only, so module names compare without regard to case.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Writes lower-case hex with a 0x prefix, so 26 becomes "0x1a", which is the form crash_signature
// is expected to use.
std::string hex(std::uint64_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << v;
  return out.str();
}

}  // namespace

// Splits at the first '=', so a value may itself contain '='. Lines without '=' are skipped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parse_facts(const std::string& text) {
  std::map<std::string, std::string> facts;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

void expect_summary_matches(const minidump::summary_t& s, const std::map<std::string, std::string>& facts) {
  ASSERT_TRUE(s.readable) << s.error;
  // gtest builds the message only when the check fails, so front() runs only when damaged has
  // entries.
  EXPECT_TRUE(s.damaged.empty()) << s.damaged.front();
  const std::string& module = facts.at("module");

  ASSERT_TRUE(s.main_module.has_value());
  EXPECT_EQ(s.main_module->name, module);
  EXPECT_EQ(s.main_module->path, facts.at("path"));
  ASSERT_TRUE(s.main_module->version.has_value());
  EXPECT_EQ(*s.main_module->version, facts.at("version"));
  EXPECT_GE(s.module_count, 2u);  // the program and at least ntdll.dll

  ASSERT_TRUE(s.exception.has_value());
  const auto code = static_cast<std::uint32_t>(number(facts.at("code")));
  EXPECT_EQ(s.exception->code, code);
  EXPECT_EQ(s.exception->thread_id, number(facts.at("thread")));
  EXPECT_TRUE(s.crash_thread_listed);
  EXPECT_GE(s.thread_count, 1u);

  // A signature starts with the lowered main module and a bar. With module "App.exe" and offset
  // 26, the first branch expects "app.exe|app.exe+0x1a".
  const std::string main_key = lower(module) + "|";
  if (facts.count("offset")) {
    // The fault is on a labelled instruction of the program: the exact offset.
    const std::uint64_t offset = number(facts.at("offset"));
    ASSERT_TRUE(s.crash_module.has_value());
    EXPECT_EQ(s.crash_module->name, module);
    EXPECT_EQ(s.crash_offset, offset);
    EXPECT_EQ(s.exception->address, s.main_module->base + offset);
    EXPECT_EQ(minidump::crash_signature(s), main_key + lower(module) + "+" + hex(offset));
  } else if (facts.count("address")) {
    // A jump to where no module lies: grouped by the exception code.
    EXPECT_EQ(s.exception->address, number(facts.at("address")));
    EXPECT_FALSE(s.crash_module.has_value());
    char text[16];
    // The buffer holds "0x", eight hex digits and the terminator. A code of 5 gives "0x00000005",
    // so the signature would be "app.exe|0x00000005".
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    EXPECT_EQ(minidump::crash_signature(s), main_key + text);
  } else {
    // RaiseException: the exception comes from inside the system's DLL that raised it, not the program.
    ASSERT_TRUE(s.crash_module.has_value());
    EXPECT_NE(lower(s.crash_module->name), lower(module));
    EXPECT_EQ(s.crash_module->name.substr(s.crash_module->name.size() - 4), ".dll") << s.crash_module->name;
    EXPECT_LT(s.crash_offset, s.crash_module->size);
    EXPECT_EQ(s.exception->address, s.crash_module->base + s.crash_offset);
    EXPECT_EQ(minidump::crash_signature(s),
              main_key + lower(s.crash_module->name) + "+" + hex(s.crash_offset));
  }

  ASSERT_TRUE(s.system.has_value());
  EXPECT_EQ(s.system->architecture, number(facts.at("architecture")));
  EXPECT_EQ(s.system->processors, number(facts.at("processors")));
  // The "windows" fact is major.minor.build joined with dots, for example "10.0.19045".
  EXPECT_EQ(std::to_string(s.system->major) + "." + std::to_string(s.system->minor) + "." +
                std::to_string(s.system->build),
            facts.at("windows"));
  EXPECT_EQ(s.system->service_pack, facts.at("service_pack"));

  // The dump is written within moments of the facts.
  const std::uint64_t written = number(facts.at("time"));
  // Dump time stamps and the "time" fact are compared as plain second counts. The dump may be up
  // to 60 seconds later than the fact, never earlier.
  EXPECT_GE(s.time_stamp, written);
  EXPECT_LE(s.time_stamp, written + 60);
  ASSERT_TRUE(s.process_id.has_value());
  EXPECT_EQ(*s.process_id, number(facts.at("process")));
  // Uptime is optional in the summary, so it is bounded only when present.
  if (s.uptime) {
    EXPECT_LE(*s.uptime, 60u);
  }
}

}  // namespace minidump_test
