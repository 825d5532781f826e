// The dump reader on dumps built here: every field of a sound dump (including those Wine's dumps lack:
// process times, a service pack, names beyond ASCII), the crash signature's forms, the exception names, and a
// table of damaged and hostile dumps that must come out unreadable or with the damaged stream named, never
// with a read outside the bytes (the sanitize preset and the fuzz target watch every access).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "minidump/minidump.h"
#include "tests/minidump/dump_builder.h"

namespace {

using minidump_test::bytes_t;
using minidump_test::dump_builder_t;
using minidump_test::module_fields_t;
using minidump_test::put32;

// The process starts 3725 seconds before the crash, and the sound dump's uptime must come out as
// exactly that.
constexpr std::uint32_t crash_time = 1797500000;
constexpr std::uint32_t start_time = crash_time - 3725;
constexpr std::uint64_t game_base = 0x140000000, render_base = 0x7ff800000000;

// A game whose render DLL faults 0x1a2b into its image, on thread 4242 of three.
struct sound_dump_t {
  dump_builder_t builder{crash_time};
  // These offsets are kept so that each hostile case can rewrite one field at a known place.
  std::uint32_t exception_rva = 0, modules_rva = 0, system_rva = 0, misc_rva = 0, threads_rva = 0;
  bytes_t bytes;

  // Six streams go in, in this order: exception, modules, system, misc, threads, and one of an
  // unknown type. That is why stream_count is 6 and why the exception stream starts at data_start.
  sound_dump_t() {
    exception_rva = builder.exception(4242, 0xC0000005, render_base + 0x1a2b);
    // The game's path holds non-ASCII letters. The render DLL's name holds a character that needs
    // a surrogate pair, and that DLL has no version.
    module_fields_t game{game_base, 0x80000, u"C:\\Spiele\\Gr\u00f6\u00dfe\\Game.EXE", {2, 5, 0, 1234}};
    module_fields_t render{render_base, 0x200000, u"C:\\Windows\\System32\\Render\U0001F3AE.dll", {}};
    module_fields_t ntdll{0x7ffa00000000, 0x1f0000, u"C:\\Windows\\System32\\ntdll.dll", {10, 0, 19041, 1}};
    modules_rva = builder.modules({game, render, ntdll});
    system_rva = builder.system(9, 8, 10, 0, 19045, u"Service Pack 1");
    misc_rva = builder.misc(0x3, 5150, start_time);
    threads_rva = builder.threads({17, 4242, 99});
    builder.stream(0xFFF0, bytes_t(16, 0xEE));  // a stream of a type the reader does not know
    bytes = builder.build();
  }
};

// Reads the whole byte vector as one dump.
minidump::summary_t read(const bytes_t& b) {
  return minidump::summarize(b.data(), b.size());
}

TEST(MinidumpReader, ReadsEveryFieldOfASoundDump) {
  const sound_dump_t dump;
  const minidump::summary_t s = read(dump.bytes);
  ASSERT_TRUE(s.readable) << s.error;
  EXPECT_TRUE(s.damaged.empty());
  EXPECT_EQ(s.time_stamp, crash_time);
  // The count includes the stream of unknown type 0xFFF0.
  EXPECT_EQ(s.stream_count, 6u);

  ASSERT_TRUE(s.main_module);
  // The name is the part of the path after the last backslash, with its case kept as written.
  EXPECT_EQ(s.main_module->name, "Game.EXE");
  EXPECT_EQ(s.main_module->path,
            "C:\\Spiele\\Gr\xc3\xb6\xc3\x9f"
            "e\\Game.EXE");
  EXPECT_EQ(s.main_module->base, game_base);
  EXPECT_EQ(s.main_module->version, "2.5.0.1234");
  EXPECT_EQ(s.module_count, 3u);

  ASSERT_TRUE(s.exception);
  EXPECT_EQ(s.exception->code, 0xC0000005u);
  EXPECT_EQ(s.exception->address, render_base + 0x1a2b);
  EXPECT_EQ(s.exception->thread_id, 4242u);
  ASSERT_TRUE(s.crash_module);
  EXPECT_EQ(s.crash_module->name, "Render\xf0\x9f\x8e\xae.dll");  // a surrogate pair
  EXPECT_FALSE(s.crash_module->version);                          // no fixed file info
  // The offset is the address minus the crash module's base: (render_base + 0x1a2b) - render_base
  // = 0x1a2b.
  EXPECT_EQ(s.crash_offset, 0x1a2bu);

  ASSERT_TRUE(s.system);
  EXPECT_EQ(s.system->architecture, 9);
  EXPECT_STREQ(minidump::architecture_name(s.system->architecture), "x64");
  EXPECT_EQ(s.system->processors, 8);
  EXPECT_EQ(s.system->major, 10u);
  EXPECT_EQ(s.system->minor, 0u);
  EXPECT_EQ(s.system->build, 19045u);
  EXPECT_EQ(s.system->service_pack, "Service Pack 1");

  EXPECT_EQ(s.process_id, 5150u);
  EXPECT_EQ(s.process_create_time, start_time);
  // The uptime is the header's time stamp minus the process's create time: 1797500000 - 1797496275
  // = 3725.
  EXPECT_EQ(s.uptime, 3725u);
  EXPECT_EQ(s.thread_count, 3u);
  // Thread 4242 raised the exception and is one of the three listed, 17, 4242 and 99.
  EXPECT_TRUE(s.crash_thread_listed);

  // The signature is the main module's name in lower case, a bar, then the crash module's lowered
  // name and the fault's offset in hex.
  EXPECT_EQ(minidump::crash_signature(s), "game.exe|render\xf0\x9f\x8e\xae.dll+0x1a2b");
}

TEST(MinidumpReader, SignatureFallsBackToTheCodeOrSaysWhatIsMissing) {
  struct signature_case_t {
    const char* what;
    std::function<void(dump_builder_t&)> streams;
    std::string signature;
  } cases[] = {
      {"address in no module",
       [](dump_builder_t& b) {
         b.exception(1, 0xC000001D, 0x10);
         b.modules({{game_base, 0x1000, u"C:\\a\\App.exe", {}}});
       },
       "app.exe|0xc000001d"},
      {"address one past the module's end",
       [](dump_builder_t& b) {
         // A module holds [base, base + size), so an address at base + 0x1000 lies in no module
         // and the signature falls back to the code.
         b.exception(1, 0xC0000094, game_base + 0x1000);
         b.modules({{game_base, 0x1000, u"C:\\a\\App.exe", {}}});
       },
       "app.exe|0xc0000094"},
      {"address on the module's last byte",
       [](dump_builder_t& b) {
         // Here base + 0xfff is the module's last byte, so the crash module is found.
         b.exception(1, 0xC0000094, game_base + 0xfff);
         b.modules({{game_base, 0x1000, u"C:\\a\\App.exe", {}}});
       },
       "app.exe|app.exe+0xfff"},
      {"no module list", [](dump_builder_t& b) { b.exception(1, 0xE1050001, 0x7000); }, "?|0xe1050001"},
      {"no exception",
       [](dump_builder_t& b) {
         b.modules({{game_base, 0x1000, u"Tool.exe", {}}});
       },
       "tool.exe|no exception"},
  };
  for (const signature_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    dump_builder_t b;
    c.streams(b);
    const minidump::summary_t s = read(b.build());
    ASSERT_TRUE(s.readable) << s.error;
    EXPECT_EQ(minidump::crash_signature(s), c.signature);
  }
  // An empty summary has no fields at all and gives an empty signature.
  EXPECT_EQ(minidump::crash_signature(minidump::summary_t{}), "");
}

TEST(MinidumpReader, NamesTheUsualExceptionCodes) {
  const std::pair<std::uint32_t, const char*> names[] = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"}, {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},          {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
      {0xC0000374, "STATUS_HEAP_CORRUPTION"},        {0xE06D7363, "CPP_EH_EXCEPTION"},
  };
  for (const auto& [code, name] : names)
    EXPECT_STREQ(minidump::exception_name(code), name) << std::hex << code;
  // The user code 0xE1050001 and the code 0 have no name, and 0x7777 is no known architecture; all
  // three give nullptr.
  EXPECT_EQ(minidump::exception_name(0xE1050001), nullptr);
  EXPECT_EQ(minidump::exception_name(0), nullptr);
  EXPECT_EQ(minidump::architecture_name(0x7777), nullptr);
}

TEST(MinidumpReader, ConvertsUtf16WithBrokenSurrogatesReplaced) {
  // The unit 0xD83D is a high surrogate followed by 'b' rather than a low one, so it becomes
  // U+FFFD and the 'b' is kept.
  const unsigned char lone_high[] = {'a', 0, 0x3D, 0xD8, 'b', 0};
  EXPECT_EQ(minidump::utf16_to_utf8(lone_high, sizeof lone_high),
            "a\xef\xbf\xbd"
            "b");
  // A low surrogate with no high surrogate before it also becomes U+FFFD.
  const unsigned char lone_low_at_end[] = {0x00, 0xDC};
  EXPECT_EQ(minidump::utf16_to_utf8(lone_low_at_end, 2), "\xef\xbf\xbd");
  // A trailing odd byte is dropped, so three bytes read as the single character "x".
  const unsigned char odd[] = {'x', 0, 'y'};
  EXPECT_EQ(minidump::utf16_to_utf8(odd, 3), "x");
}

// One change to the sound dump and what must come of it: unreadable with a reason, or readable with the
// named stream reported damaged and its fields unset.
struct hostile_case_t {
  const char* what;
  std::function<void(bytes_t&, const sound_dump_t&)> change;
  bool readable;
  const char* says;  // part of the error, or of the one damage report
  // A check run on the summary after the common ones, for the fields this case must keep or lose.
  std::function<void(const minidump::summary_t&)> also = nullptr;
};

TEST(MinidumpReader, DamagedAndHostileDumps) {
  // This is the directory entry's position in the dump: the type is at +0, the size at +4 and the
  // offset at +8.
  const auto entry = [](const sound_dump_t& d, std::uint32_t type) { return d.builder.entry(type); };
  const hostile_case_t cases[] = {
      {"empty", [](bytes_t& b, const sound_dump_t&) { b.clear(); }, false, "too short for a header"},
      {"header cut", [](bytes_t& b, const sound_dump_t&) { b.resize(31); }, false, "too short for a header"},
      {"not a dump", [](bytes_t& b, const sound_dump_t&) { put32(b, 0, 0x04034B50); }, false,
       "not a minidump"},
      {"other format version", [](bytes_t& b, const sound_dump_t&) { put32(b, 4, 0xA794); }, false,
       "unknown format version"},
      {"directory past the end", [](bytes_t& b, const sound_dump_t&) { put32(b, 12, b.size() - 20); }, false,
       "runs past the end"},
      {"directory beyond 4 GiB of entries", [](bytes_t& b, const sound_dump_t&) { put32(b, 8, 0xFFFFFFFF); },
       false, "runs past the end"},
      {"directory over the header", [](bytes_t& b, const sound_dump_t&) { put32(b, 12, 8); }, false,
       "overlaps the header"},
      {"file cut inside the directory", [](bytes_t& b, const sound_dump_t&) { b.resize(50); }, false,
       "runs past the end"},
      {"two exception streams", [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 0xFFF0), 6); },
       false, "two streams of type 6"},
      {"module list over the exception stream",
       [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 4) + 8, d.exception_rva + 8); }, false,
       "overlap"},
      {"stream over the directory", [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 7) + 8, 40); },
       false, "overlaps the stream directory"},
      {"stream over the header", [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 15) + 8, 4); },
       false, "overlaps the header"},
      {"exception stream past the end",
       [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 6) + 8, b.size() - 100); }, true,
       "runs past the end",
       [](const minidump::summary_t& s) {
         // The exception stream's 168 bytes would start 100 bytes before the end, so only that
         // stream is lost. The module list still gives the main module, and the signature says no
         // exception.
         EXPECT_FALSE(s.exception);
         EXPECT_FALSE(s.crash_module);
         EXPECT_TRUE(s.main_module);
         EXPECT_EQ(minidump::crash_signature(s), "game.exe|no exception");
       }},
      {"stream of 4 GiB", [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 3) + 4, 0xFFFFFFFF); },
       true, "runs past the end", [](const minidump::summary_t& s) { EXPECT_EQ(s.thread_count, 0u); }},
      {"file cut before the last streams",
       [](bytes_t& b, const sound_dump_t& d) { b.resize(d.threads_rva + 20); }, true, "runs past the end",
       [](const minidump::summary_t& s) {
         // The cut keeps the thread list's count and 16 of its 144 record bytes. Everything before
         // it, including the exception and modules, stays whole. The unknown stream after it is
         // cut too, but streams of unknown type are not checked, so the thread list is the one
         // damaged stream.
         EXPECT_TRUE(s.exception);
         EXPECT_TRUE(s.crash_module);
         EXPECT_FALSE(s.crash_thread_listed);
       }},
      {"exception stream too short",
       [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 6) + 4, 100); }, true,
       "exception stream: 100 bytes", [](const minidump::summary_t& s) { EXPECT_FALSE(s.exception); }},
      {"empty exception stream", [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 6) + 4, 0); },
       true, "exception stream: 0 bytes"},
      {"module count beyond the stream",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.modules_rva, 0x7FFFFFFF); }, true, "do not fit",
       [](const minidump::summary_t& s) {
         // 0x7FFFFFFF records of 108 bytes cannot fit in the stream, so the whole module list is
         // dropped, not just its tail.
         EXPECT_FALSE(s.main_module);
         EXPECT_EQ(s.module_count, 0u);
       }},
      {"module count one too many", [](bytes_t& b, const sound_dump_t& d) { put32(b, d.modules_rva, 4); },
       true, "4 modules do not fit"},
      {"thread count beyond the stream",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.threads_rva, 0xFFFFFFFF); }, true,
       "threads do not fit"},
      {"main module's name past the end",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.builder.module_name(0), 0x7FFFFFF0); }, true,
       "run past the end",
       [](const minidump::summary_t& s) {
         // This rewrites the length field of the game's name, so its text runs past the end. Only
         // that module is lost: the render DLL is still found, and the main module's place in the
         // signature becomes "?".
         EXPECT_FALSE(s.main_module);
         EXPECT_TRUE(s.crash_module);
         EXPECT_EQ(minidump::crash_signature(s), "?|render\xf0\x9f\x8e\xae.dll+0x1a2b");
       }},
      {"crashing module's name at an offset past the end",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.modules_rva + 4 + 108 + 20, 0xFFFFFFFE); }, true,
       "lies outside the dump",
       [](const minidump::summary_t& s) {
         // The offset skips the count (4) and the game's record (108), then goes to the name field
         // (20), so this changes the render DLL's name offset. The crash module is lost and the
         // main module stays.
         EXPECT_TRUE(s.main_module);
         EXPECT_FALSE(s.crash_module);
       }},
      {"name of odd length", [](bytes_t& b, const sound_dump_t& d) { put32(b, d.builder.module_name(0), 7); },
       true, "is odd"},
      {"service-pack text past the end",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.system_rva + 24, b.size() - 2); }, true,
       "service-pack text",
       [](const minidump::summary_t& s) {
         // With the string's offset 2 bytes before the end, its 4-byte length cannot be read. The
         // rest of the system stream is still reported, with an empty service pack.
         ASSERT_TRUE(s.system);
         EXPECT_EQ(s.system->build, 19045u);
         EXPECT_EQ(s.system->service_pack, "");
       }},
      {"system information too short",
       [&](bytes_t& b, const sound_dump_t& d) { put32(b, entry(d, 7) + 4, 55); }, true,
       "system information: 55 bytes", [](const minidump::summary_t& s) { EXPECT_FALSE(s.system); }},
      {"misc information longer than its stream",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.misc_rva, 1000); }, true, "misc information",
       [](const minidump::summary_t& s) {
         // The size field claims 1000 bytes in a 24-byte stream, so the process id and times are
         // all withheld.
         EXPECT_FALSE(s.uptime);
         EXPECT_FALSE(s.process_id);
       }},
      {"process started after the dump",
       [](bytes_t& b, const sound_dump_t& d) { put32(b, d.misc_rva + 12, crash_time + 1); }, true, nullptr,
       [](const minidump::summary_t& s) {
         // A start time later than the crash leaves uptime unset instead of wrapping around. This
         // counts as no damage, since says is nullptr.
         EXPECT_EQ(s.process_create_time, crash_time + 1);
         EXPECT_FALSE(s.uptime);
       }},
      {"unknown streams anywhere, even past the end",
       [&](bytes_t& b, const sound_dump_t& d) {
         // A 4 GiB stream at offset 0 overlaps the header and runs past the end, yet it is
         // reported nowhere, because only stream types the reader knows are checked.
         put32(b, entry(d, 0xFFF0) + 4, 0xFFFFFFFF);
         put32(b, entry(d, 0xFFF0) + 8, 0);
       },
       true, nullptr},
  };
  // Each case changes a fresh sound dump, so one case's change never carries over into the next.
  for (const hostile_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    sound_dump_t dump;
    c.change(dump.bytes, dump);
    const minidump::summary_t s = read(dump.bytes);
    EXPECT_EQ(s.readable, c.readable) << s.error;
    if (!c.readable) {
      EXPECT_NE(s.error.find(c.says), std::string::npos) << s.error;
      // An unreadable dump reports no fields at all, and its signature is empty.
      EXPECT_FALSE(s.main_module || s.exception || s.system);
      EXPECT_EQ(minidump::crash_signature(s), "");
    } else if (c.says == nullptr) {
      EXPECT_TRUE(s.damaged.empty()) << s.damaged.front();
    } else {
      // Exactly one stream must be reported, and its report must contain the expected words.
      ASSERT_EQ(s.damaged.size(), 1u);
      EXPECT_NE(s.damaged[0].find(c.says), std::string::npos) << s.damaged[0];
    }
    if (c.also) c.also(s);
  }
}

// Every prefix of the sound dump reads without a fault; once the directory is whole the dump is readable,
// and a stream is reported only when the cut reaches into it.
TEST(MinidumpReader, EveryTruncationOfTheSoundDump) {
  const sound_dump_t dump;
  // The dump becomes readable at 104 bytes: the header plus its six used entries. The two unused
  // slots, up to 128, are not needed.
  const std::size_t directory_end = 32 + 12 * 6;
  for (std::size_t size = 0; size <= dump.bytes.size(); ++size) {
    const bytes_t cut(dump.bytes.begin(), dump.bytes.begin() + size);
    const minidump::summary_t s = read(cut);
    ASSERT_EQ(s.readable, size >= directory_end) << size << ": " << s.error;
    if (size == dump.bytes.size()) {
      EXPECT_TRUE(s.damaged.empty());
    }
    // Once the count and all three 48-byte thread records are inside the cut, the thread count is
    // 3, however much of the later streams is missing.
    if (size >= dump.threads_rva + 4 + 3 * 48) {
      EXPECT_EQ(s.thread_count, 3u) << size;
    }
  }
}

}  // namespace
