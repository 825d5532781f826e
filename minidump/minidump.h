// Reads a Windows crash dump (the minidump format that MiniDumpWriteDump writes) and gives what an operator
// asks first: which program crashed, with which exception, where (module and offset), on which thread, on
// which Windows and processor, when, and after how long a run. It is plain code over the dump's bytes, with
// no operating-system call, so the receiver (which reads dumps that arrive from anywhere), the tests on both
// builds and the fuzz target read dumps the same way.
//
// Bounded: every count, size, RVA and string length is checked against the bytes there are before it is
// used, and nothing recurses. What is kept is a fixed set of fields and the names of two modules (and the
// service-pack text), each at most one and a half times its bytes in the dump, so a summary never holds
// more than a small multiple of the dump's own size, however many modules or threads the dump announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace minidump {

// The format's constants (little-endian throughout).
inline constexpr std::uint32_t signature = 0x504D444D;   // "MDMP"
inline constexpr std::uint16_t format_version = 0xA793;  // low word of the header's version
inline constexpr std::size_t header_size = 32;
inline constexpr std::size_t directory_entry_size = 12;

inline constexpr std::uint32_t thread_list_stream = 3;
inline constexpr std::uint32_t module_list_stream = 4;
inline constexpr std::uint32_t exception_stream = 6;
inline constexpr std::uint32_t system_info_stream = 7;
inline constexpr std::uint32_t misc_info_stream = 15;

inline constexpr std::size_t exception_stream_size = 168;  // thread id, alignment, record, context location
inline constexpr std::size_t module_entry_size = 108;
inline constexpr std::size_t thread_entry_size = 48;
inline constexpr std::size_t system_info_size = 56;
inline constexpr std::size_t misc_info_size = 24;  // the first version; later ones are longer
inline constexpr std::uint32_t fixed_file_info_signature = 0xFEEF04BD;
inline constexpr std::uint32_t misc_process_times = 0x2;  // flag: create time and CPU times are set

// A module of the dumped process.
struct module_t {
  std::string name;  // base name, UTF-8 ("game.exe")
  std::string path;  // as recorded, UTF-8 ("C:\Games\game.exe")
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  // The file version from the module's version resource ("1.2.3.4"), when the dump carries one.
  std::optional<std::string> version;
};

// Processor and Windows version of the machine the dump was made on.
struct system_t {
  std::uint16_t architecture = 0;  // 0 x86, 5 ARM, 6 Itanium, 9 x64, 12 ARM64
  std::uint8_t processors = 0;
  std::uint8_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server
  std::uint32_t major = 0, minor = 0, build = 0, platform = 0;
  std::string service_pack;  // the CSD version text, UTF-8; often empty
};

struct exception_t {
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  std::uint64_t address = 0;
  std::uint32_t thread_id = 0;
};

struct summary_t {
  // False when the dump cannot be read at all (no header, a directory outside the file, streams that
  // collide); error then says why and nothing else is set.
  bool readable = false;
  std::string error;

  std::uint32_t time_stamp = 0;  // when the dump was written (Unix time, UTC): the time of the crash
  std::uint32_t stream_count = 0;

  std::optional<module_t> main_module;  // the process's executable: the first module of the list
  std::uint32_t module_count = 0;
  std::optional<exception_t> exception;
  // The module whose image holds the exception address, and the address's offset into it.
  std::optional<module_t> crash_module;
  std::uint64_t crash_offset = 0;
  std::optional<system_t> system;
  std::uint32_t thread_count = 0;
  bool crash_thread_listed = false;  // the faulting thread is in the thread list
  std::optional<std::uint32_t> process_id;
  // Seconds from the process's start to the dump, when the dump records the start.
  std::optional<std::uint32_t> process_create_time;
  std::optional<std::uint64_t> uptime;

  // A stream that is present but damaged leaves its fields unset and says so here, one text per stream; the
  // rest of the summary still stands.
  std::vector<std::string> damaged;
};

// Reads the dump of the given bytes. Streams of other types (and entries of the unused type 0) are skipped.
summary_t summarize(const unsigned char* dump, std::size_t size);

// The key that groups crashes that are the same: the main module's base name, then where it crashed, the
// crashing module's base name and offset ("game.exe|render.dll+0x1a2b"), or, when no module holds the
// address, the exception code ("game.exe|0xc0000005"). Module names are lower-cased (Windows matches them
// without regard to case); an unknown main module is "?", a dump without exception "game.exe|no exception".
// Empty for an unreadable dump.
std::string crash_signature(const summary_t& summary);

// The usual name of an exception code ("EXCEPTION_ACCESS_VIOLATION"), or nullptr when it has none here.
const char* exception_name(std::uint32_t code);

// The processor architecture's name ("x64"), or nullptr for a value unknown here.
const char* architecture_name(std::uint16_t architecture);

// UTF-16LE code units (as many bytes as given; an odd last byte is ignored) as UTF-8. An unpaired surrogate
// becomes U+FFFD.
std::string utf16_to_utf8(const unsigned char* bytes, std::size_t length);

}  // namespace minidump
