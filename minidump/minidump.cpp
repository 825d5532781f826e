/*
 * Reads a minidump held in memory into a summary_t without trusting any offset it contains; every
 * multi-byte value is read little-endian through get16, get32 and get64. summarize checks the
 * header and the stream directory, records where the five stream types it knows lie, and rejects
 * the dump when one of them repeats or overlaps the header, the directory or another. It then
 * calls one reader per stream, the exception first, because the module and thread readers match
 * against it. Damage confined to one stream goes into summary.damaged and the rest is still read.
 * crash_signature, exception_name and architecture_name turn a summary's numbers into text.
 */
#include "minidump/minidump.h"

#include <algorithm>
#include <cstdio>

namespace minidump {

namespace {

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t get16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t get32(const unsigned char* at) {
  return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}
// The low 32-bit word comes first in the dump.
std::uint64_t get64(const unsigned char* at) {
  return get32(at) | (std::uint64_t{get32(at + 4)} << 32);
}

// 24 characters hold "0x", up to 16 hex digits and the terminator.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The bytes of the dump; every read goes through fits() first.
struct bytes_t {
  const unsigned char* data;
  std::size_t size;
  // Checking offset <= size first lets the length be compared against size - offset, which cannot
  // wrap the way offset + length could. With size 100: offset 96 and length 4 fit, length 5 does
  // not, and offset 101 never fits.
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size && length <= size - offset;
  }
};

// A stream the directory names, as a window on the dump.
struct stream_t {
  // seen is set even when the bytes lie outside the dump, so a second directory entry of the same
  // type is still caught as a duplicate.
  bool seen = false;     // the directory names it
  bool present = false;  // and its bytes lie inside the dump
  std::uint32_t rva = 0, size = 0;
};

// A counted string (32-bit byte length, then UTF-16LE) at rva. False with the reason when it does not fit or
// its length is odd.
bool read_string(const bytes_t& dump, std::uint32_t rva, std::string* out, std::string* why) {
  // The checks run in order: the length field, then the bytes it counts, then their parity. rva +
  // 4 is computed in 64 bits so that an rva near the top of the 32-bit range cannot wrap. The
  // length counts bytes, so a length of 6 gives 3 UTF-16 units.
  if (!dump.fits(rva, 4)) {
    *why = "its length at " + hex(rva) + " lies outside the dump";
    return false;
  }
  const std::uint32_t length = get32(dump.data + rva);
  if (!dump.fits(std::uint64_t{rva} + 4, length)) {
    *why = "its " + std::to_string(length) + " bytes at " + hex(rva) + " run past the end";
    return false;
  }
  if (length % 2 != 0) {
    *why = "its length " + std::to_string(length) + " is odd";
    return false;
  }
  *out = utf16_to_utf8(dump.data + rva + 4, length);
  return true;
}

// Either separator ends the directory part: "C:\dir/app.exe" gives "app.exe"; a path with no
// separator is returned whole.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a list stream's entries start: after the 32-bit count, or after 8 bytes when the stream is exactly
// that much longer (some writers align the entries to 8). Zero when the entries do not fit in the stream.
std::size_t list_start(const stream_t& s, std::uint32_t count, std::size_t entry_size) {
  // With 2 entries of 16 bytes: a 40-byte stream gives 8 (8 + 32), a 36-byte stream gives 4, and
  // so does a 38-byte one, since it only has to hold the entries after the count; a 30-byte stream
  // gives 0. Zero can serve as the failure value because a valid start is never 0.
  const std::uint64_t entries = std::uint64_t{count} * entry_size;
  if (s.size == 8 + entries) return 8;
  if (s.size >= 4 && entries <= s.size - 4) return 4;
  return 0;
}

// The module entry at `at` (checked by the caller) with its name; false with the reason when the name is
// damaged.
bool read_module(const bytes_t& dump, std::size_t at, module_t* out, std::string* why) {
  const unsigned char* m = dump.data + at;
  out->base = get64(m);
  out->size = get32(m + 8);
  if (!read_string(dump, get32(m + 20), &out->path, why)) return false;
  out->name = base_name(out->path);
  const unsigned char* version = m + 24;
  if (get32(version) == fixed_file_info_signature) {
    const std::uint32_t high = get32(version + 8), low = get32(version + 12);
    out->version = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                   std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
  }
  return true;
}

// A stream too short for the record leaves summary->exception empty, so the module and thread
// readers behave as for a dump without an exception.
void read_exception(const bytes_t& dump, const stream_t& s, summary_t* summary) {
  if (s.size < exception_stream_size) {
    summary->damaged.push_back("exception stream: " + std::to_string(s.size) + " bytes, " +
                               std::to_string(exception_stream_size) + " needed");
    return;
  }
  const unsigned char* e = dump.data + s.rva;
  exception_t exception;
  exception.thread_id = get32(e);
  exception.code = get32(e + 8);
  exception.flags = get32(e + 12);
  exception.address = get64(e + 24);
  summary->exception = exception;
}

void read_modules(const bytes_t& dump, const stream_t& s, summary_t* summary) {
  if (s.size < 4) {
    summary->damaged.push_back("module list: " + std::to_string(s.size) + " bytes, too short for its count");
    return;
  }
  // The count is read only after the 4-byte check, so it lies inside the stream.
  const std::uint32_t count = get32(dump.data + s.rva);
  const std::size_t start = list_start(s, count, module_entry_size);
  if (start == 0) {
    summary->damaged.push_back("module list: " + std::to_string(count) + " modules do not fit in its " +
                               std::to_string(s.size) + " bytes");
    return;
  }
  summary->module_count = count;
  const std::size_t first = std::size_t{s.rva} + start;
  std::string why;
  // The first entry of the list is taken as the main module.
  if (count > 0) {
    module_t main;
    if (read_module(dump, first, &main, &why))
      summary->main_module = main;
    else
      summary->damaged.push_back("module list: the name of the main module: " + why);
  }
  // Every entry position below is inside the stream, because list_start accepted count entries.
  // The search stops at the first module that holds the address, even when its name is damaged.
  if (!summary->exception) return;
  const std::uint64_t address = summary->exception->address;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = first + std::size_t{i} * module_entry_size;
    const std::uint64_t base = get64(dump.data + at);
    const std::uint32_t size = get32(dump.data + at + 8);
    // The test is written as address - base < size, after address >= base, so that base + size
    // cannot overflow. With base 0x1000 and size 0x200, 0x11FF is inside and 0x1200 is not; a
    // module of size 0 never matches.
    if (address < base || address - base >= size) continue;
    module_t crash;
    if (read_module(dump, at, &crash, &why)) {
      summary->crash_module = crash;
      summary->crash_offset = address - base;
    } else {
      summary->damaged.push_back("module list: the name of the module holding the exception address: " + why);
    }
    return;
  }
}

// The fields are read at fixed offsets. A service-pack rva of 0 means there is no text. A damaged
// text is reported, but the other fields are still stored.
void read_system(const bytes_t& dump, const stream_t& s, summary_t* summary) {
  if (s.size < system_info_size) {
    summary->damaged.push_back("system information: " + std::to_string(s.size) + " bytes, " +
                               std::to_string(system_info_size) + " needed");
    return;
  }
  const unsigned char* i = dump.data + s.rva;
  system_t system;
  system.architecture = get16(i);
  system.processors = i[6];
  system.product_type = i[7];
  system.major = get32(i + 8);
  system.minor = get32(i + 12);
  system.build = get32(i + 16);
  system.platform = get32(i + 20);
  const std::uint32_t service_pack = get32(i + 24);
  std::string why;
  if (service_pack != 0 && !read_string(dump, service_pack, &system.service_pack, &why))
    summary->damaged.push_back("system information: the service-pack text: " + why);
  summary->system = system;
}

void read_misc(const bytes_t& dump, const stream_t& s, summary_t* summary) {
  const unsigned char* i = dump.data + s.rva;
  // The stream's first field is the size its writer recorded, and it must lie between
  // misc_info_size and the stream's size. The short-circuit keeps get32 from being called on a
  // stream under misc_info_size bytes, and the message reads it only when at least 4 bytes exist.
  if (s.size < misc_info_size || get32(i) < misc_info_size || get32(i) > s.size) {
    summary->damaged.push_back("misc information: " + std::to_string(s.size) + " bytes, " +
                               (s.size >= 4 ? "recorded as " + std::to_string(get32(i)) : std::string("")));
    return;
  }
  const std::uint32_t flags = get32(i + 4);
  // Each field is read only when its flag bit is set.
  if (flags & 0x1) summary->process_id = get32(i + 8);
  if (flags & misc_process_times) {
    const std::uint32_t created = get32(i + 12);
    summary->process_create_time = created;
    // summary->time_stamp has already been set from the header by summarize. The uptime is left
    // unset for a zero creation time or one later than the stamp; stamp 1000 and creation 400 give
    // 600.
    if (created != 0 && created <= summary->time_stamp) summary->uptime = summary->time_stamp - created;
  }
}

// The list is checked as in read_modules. crash_thread_listed is set when an entry's first 32-bit
// field equals the exception's thread id.
void read_threads(const bytes_t& dump, const stream_t& s, summary_t* summary) {
  if (s.size < 4) {
    summary->damaged.push_back("thread list: " + std::to_string(s.size) + " bytes, too short for its count");
    return;
  }
  const std::uint32_t count = get32(dump.data + s.rva);
  const std::size_t start = list_start(s, count, thread_entry_size);
  if (start == 0) {
    summary->damaged.push_back("thread list: " + std::to_string(count) + " threads do not fit in its " +
                               std::to_string(s.size) + " bytes");
    return;
  }
  summary->thread_count = count;
  if (!summary->exception) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t{s.rva} + start + std::size_t{i} * thread_entry_size;
    if (get32(dump.data + at) == summary->exception->thread_id) {
      summary->crash_thread_listed = true;
      return;
    }
  }
}

summary_t unreadable(std::string why) {
  summary_t s;
  s.error = std::move(why);
  return s;
}

}  // namespace

// A high surrogate followed by a low one makes one code point, and an unpaired surrogate becomes
// U+FFFD. An odd trailing byte is ignored. Example: 0xD83D, 0xDE00 give 0x1F600, written as the
// four bytes F0 9F 98 80.
std::string utf16_to_utf8(const unsigned char* bytes, std::size_t length) {
  std::string out;
  out.reserve(length);
  const std::size_t units = length / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = get16(bytes + 2 * i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = get16(bytes + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A null buffer or one too short for the header is unreadable before any field is read. The
// directory must start at or after the header's end, and its extent is computed in 64 bits before
// fits() is called.
summary_t summarize(const unsigned char* data, std::size_t size) {
  const bytes_t dump{data, size};
  if (data == nullptr || size < header_size)
    return unreadable("too short for a header: " + std::to_string(size) + " bytes");
  if (get32(data) != signature) return unreadable("not a minidump: signature " + hex(get32(data)));
  if (get16(data + 4) != format_version) return unreadable("unknown format version " + hex(get16(data + 4)));

  const std::uint32_t count = get32(data + 8);
  const std::uint32_t directory = get32(data + 12);
  if (directory < header_size)
    return unreadable("the stream directory at " + hex(directory) + " overlaps the header");
  if (!dump.fits(directory, std::uint64_t{count} * directory_entry_size))
    return unreadable("the stream directory (" + std::to_string(count) + " entries at " + hex(directory) +
                      ") runs past the end");

  // The streams read here, by type; others are skipped unread.
  const std::uint32_t known[] = {exception_stream, module_list_stream, system_info_stream, misc_info_stream,
                                 thread_list_stream};
  stream_t streams[5];
  summary_t summary;
  summary.time_stamp = get32(data + 20);
  summary.stream_count = count;
  for (std::uint32_t n = 0; n < count; ++n) {
    const unsigned char* entry = data + directory + std::size_t{n} * directory_entry_size;
    const std::uint32_t type = get32(entry);
    // k is 5 when the type is not in known; such streams may repeat and are never read.
    const std::size_t k = std::find(std::begin(known), std::end(known), type) - std::begin(known);
    if (k == 5) continue;
    stream_t& s = streams[k];
    // A repeated known type makes the whole dump unreadable, not just that stream.
    if (s.seen) return unreadable("two streams of type " + std::to_string(type));
    s.seen = true;
    s.size = get32(entry + 4);
    s.rva = get32(entry + 8);
    // An out-of-range stream stays not present, so its reader is never called.
    if (!dump.fits(s.rva, s.size)) {
      summary.damaged.push_back("stream of type " + std::to_string(type) + " (" + std::to_string(s.size) +
                                " bytes at " + hex(s.rva) + ") runs past the end");
      continue;
    }
    // A zero-size stream is skipped in the overlap tests, since it covers no bytes.
    if (s.size == 0) {
      s.present = true;  // reported as too short by its reader
      continue;
    }
    // A stream that shares bytes with the header, the directory or another stream read here means the
    // dump was not written as a dump is: none of it is trusted.
    const std::uint64_t begin = s.rva, end = begin + s.size;
    if (begin < header_size)
      return unreadable("stream of type " + std::to_string(type) + " overlaps the header");
    // The ranges are half-open, [begin, end): a stream starting exactly where the directory ends
    // does not overlap it.
    if (begin < directory + std::uint64_t{count} * directory_entry_size && directory < end)
      return unreadable("stream of type " + std::to_string(type) + " overlaps the stream directory");
    // Only streams already marked present are compared, so each pair is tested once, when the
    // later of the two is met.
    for (std::size_t other = 0; other < 5; ++other) {
      const stream_t& o = streams[other];
      if (other == k || !o.present || o.size == 0) continue;
      if (begin < std::uint64_t{o.rva} + o.size && o.rva < end)
        return unreadable("streams of types " + std::to_string(known[other]) + " and " +
                          std::to_string(type) + " overlap");
    }
    s.present = true;
  }

  // The exception first: the module list looks for the module that holds its address, the thread list for
  // its thread.
  if (streams[0].present) read_exception(dump, streams[0], &summary);
  if (streams[1].present) read_modules(dump, streams[1], &summary);
  if (streams[2].present) read_system(dump, streams[2], &summary);
  if (streams[3].present) read_misc(dump, streams[3], &summary);
  if (streams[4].present) read_threads(dump, streams[4], &summary);
  // A summary can be readable and still list damaged streams.
  summary.readable = true;
  return summary;
}

// The key is the lowercased main module name (or "?"), "|", then one of: "no exception"; the crash
// module and offset, as in "app.exe|lib.dll+0x1a2b"; or the code as 8 lowercase hex digits, as in
// "app.exe|0xc0000005". An unreadable summary gives the empty string.
std::string crash_signature(const summary_t& summary) {
  if (!summary.readable) return "";
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::string key = summary.main_module ? lower(summary.main_module->name) : "?";
  key += '|';
  if (!summary.exception) return key + "no exception";
  if (summary.crash_module) return key + lower(summary.crash_module->name) + "+" + hex(summary.crash_offset);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(summary.exception->code));
  return key + code;
}

// A linear search of the table; codes not listed give nullptr, which callers must check.
const char* exception_name(std::uint32_t code) {
  static const struct {
    std::uint32_t code;
    const char* name;
  } names[] = {
      {0x40000015, "STATUS_FATAL_APP_EXIT"},
      {0x80000001, "EXCEPTION_GUARD_PAGE"},
      {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},
      {0x80000004, "EXCEPTION_SINGLE_STEP"},
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
      {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0xC000013A, "STATUS_CONTROL_C_EXIT"},
      {0xC0000374, "STATUS_HEAP_CORRUPTION"},
      {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
      {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER"},
      {0xE06D7363, "CPP_EH_EXCEPTION"},  // a C++ exception no handler caught (Visual C++ run-time)
  };
  for (const auto& n : names)
    if (n.code == code) return n.name;
  return nullptr;
}

// nullptr for any value not listed.
const char* architecture_name(std::uint16_t architecture) {
  switch (architecture) {
    case 0:
      return "x86";
    case 5:
      return "ARM";
    case 6:
      return "Itanium";
    case 9:
      return "x64";
    case 12:
      return "ARM64";
    default:
      return nullptr;
  }
}

}  // namespace minidump
