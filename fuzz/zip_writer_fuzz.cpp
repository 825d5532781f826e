// Fuzz target for the archive writer. The input drives a sequence of zip_add calls of every source kind
// (memory blocks; files by path and open handles of disk files, both written to a temporary folder first;
// pipes; folders; refused arguments) under names built from the input (backslashes, stored suffixes,
// non-ASCII and escaped bytes, empty and over-long names), while a write hook lets up to two chosen writes
// through only in part. Then zip_close, and the archive is read back by the shared reader (zip_listing/),
// which shares nothing with the writer:
//   - every add returns what its arguments call for: ZIP_OK, or ZIP_ERR_WRITE exactly when one of its own
//     writes was cut; refused arguments write nothing; close fails exactly when one of its writes was cut;
//   - after a successful close the end record is the last 22 bytes and the file is exactly the central
//     directory's offset + size + 22 long, the central directory lists exactly the entries whose add
//     returned ZIP_OK, in order, with the expected name, method, flags, attributes, CRC-32 (computed here
//     bit by bit) and sizes;
//   - every listed local header sits at its offset with the same values, the entries' areas do not overlap
//     and end before the central directory, stored data equals the source and deflated data inflates (zlib,
//     raw) back to the source.
//
// Input layout (all parts optional, missing bytes read as 0):
//   2 + 1 bytes  first cut: the number of the write to cut (1-based, counted over the whole run; 0: none)
//                and how much of it goes through (byte % count)
//   2 + 1 bytes  second cut, the same
//   then per add: a kind byte, a name description, and the content as the kind needs it.
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/reference_utf8.h"
#include "platform/file.h"
#include "platform/testing/write_hook.h"
#include "tests/deflate/support/zlib_inflate.h"
#include "zip/testing/zip_c_api.h"
#include "zip_listing/zip_listing.h"

namespace {

using bytes_t = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what, std::size_t detail = 0) {
  std::fprintf(stderr, "zip_writer fuzz: %s (%zu)\n", what, detail);
  std::abort();
}

void check(bool condition, const char* what, std::size_t detail = 0) {
  if (!condition) fail(what, detail);
}

// ---- independent helpers --------------------------------------------------------------------------------

std::uint32_t crc32_bitwise(const bytes_t& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The 8-bit name the writer must store on Linux: UTF-8, lone surrogates U+DC80..U+DCFF as the raw byte they
// carry, any other lone surrogate or value beyond U+10FFFF as U+FFFD.
std::string expected_name_bytes(const std::wstring& name) {
  std::string out = reference_utf8(name, true);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Whether a stored name has a ".." component: the writer refuses those.
bool has_parent(const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Stored instead of deflated: the name from its last '.' on (a name whose only '.' leads is all suffix)
// is one of the compressed formats, ASCII case ignored.
bool expect_stored(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string suffix = name.substr(dot);
  for (char& c : suffix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* s : {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"}) {
    if (suffix == s) return true;
  }
  return false;
}

// ---- the per-input folder and the write hook -----------------------------------------------------------

// A fresh folder for one input. libFuzzer may end the process without running exit handlers, so each input
// removes its folder itself.
std::string make_work_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_zip_writer.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) fail("cannot create the temporary folder");
  return std::string(buffer.data());
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          remove_tree(path + "/" + e->d_name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

struct cut_t {
  std::uint32_t at = 0;  // 1-based write number, 0: none
  std::uint8_t keep = 0;
};

struct hook_state_t {
  cut_t cuts[2];
  std::uint32_t writes = 0;  // writes seen so far
  std::uint32_t cut_count = 0;
} hook_state;

std::uint32_t cutting_hook(platform::native_handle_t, std::uint32_t count) {
  ++hook_state.writes;
  for (const cut_t& cut : hook_state.cuts) {
    if (cut.at != 0 && cut.at == hook_state.writes && count != 0) {
      ++hook_state.cut_count;
      return cut.keep % count;
    }
  }
  return count;
}

bool write_whole_file(const std::string& path, const bytes_t& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == content.size();
}

bytes_t read_whole_file(const std::string& path) {
  bytes_t out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the archive");
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

// ---- building the adds from the input --------------------------------------------------------------------

enum class kind_t { memory, file, disk_handle, pipe_handle, folder, refused };

struct expected_entry_t {
  std::string name;
  bool folder = false;
  bool stored = false;
  bytes_t data;
  std::uint32_t attributes = 0;  // exact for memory, pipe and folder; high bits only for disk files
  bool disk_file = false;
};

std::wstring make_name(FuzzedDataProvider& in) {
  static const std::wstring pieces[] = {L"a",
                                        L"log",
                                        L".",
                                        L"\\",
                                        L"/",
                                        L"_",
                                        L".log",
                                        L".zip",
                                        L".GZ",
                                        L".tgz",
                                        L".Z",
                                        L".z",
                                        L".arc",
                                        L".LzH",
                                        L".arj",
                                        L".zoo",
                                        L"x.",
                                        L"\u00e9",
                                        L"\u20ac",
                                        L"\U0001F600",
                                        std::wstring(1, static_cast<wchar_t>(0xDC80 + 0x7F)),
                                        std::wstring(1, static_cast<wchar_t>(0xD800)),
                                        std::wstring(1, static_cast<wchar_t>(0x110000)),
                                        L" ",
                                        std::wstring(1, L'\0')};
  constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::wstring name;
  const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, 8);
  for (unsigned i = 0; i < count; ++i)
    name += pieces[in.ConsumeIntegralInRange<std::size_t>(0, piece_count - 1)];
  // Now and then a long name around the 259-byte limit of the record.
  if (in.ConsumeIntegralInRange<unsigned>(0, 7) == 0) {
    const std::size_t target = in.ConsumeIntegralInRange<std::size_t>(250, 270);
    name.insert(0, target > name.size() ? target - name.size() : 0, L'n');
  }
  return name;
}

bytes_t make_content(FuzzedDataProvider& in, std::size_t limit) {
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 300);
  bytes_t piece = in.ConsumeBytes<unsigned char>(length);
  // Repeats bring short inputs past the 16384-byte staging buffer and into the compressor's window slides.
  const unsigned repeat =
      in.ConsumeIntegralInRange<unsigned>(0, 3) == 0 ? in.ConsumeIntegralInRange<unsigned>(1, 400) : 1;
  bytes_t content;
  for (unsigned i = 0; i < repeat && content.size() + piece.size() + 1 <= limit; ++i) {
    content.insert(content.end(), piece.begin(), piece.end());
    if (repeat > 1) content.push_back(static_cast<unsigned char>(i * 7));
  }
  return content;
}

// Reads the archive back with the shared reader (zip_listing/), which shares nothing with the writer, and
// compares it with what the adds should have left.
void check_archive(const bytes_t& zip, const std::vector<expected_entry_t>& listed, bool inflate_all) {
  const zip_listing::listing_t listing = zip_listing::read_listing(zip.data(), zip.size());
  if (!listing.ok) fail(listing.error.c_str());
  const zip_listing::end_record_t& end = listing.end;
  check(end.offset + 22 == zip.size(), "the end record is not the last 22 bytes", end.offset);
  check(!listing.zip64.present, "a ZIP64 end record in a small archive");
  check(end.disk == 0 && end.directory_disk == 0, "end record disk numbers");
  check(end.records_here == listed.size() && end.records == listed.size(), "end record entry count",
        listed.size());
  check(end.comment_length == 0, "end record comment length");
  const std::uint32_t dir_offset = end.directory_offset;
  check(static_cast<std::uint64_t>(dir_offset) + end.directory_size + 22 == zip.size(),
        "file length is not directory offset + size + 22", zip.size());

  std::uint64_t at = dir_offset;
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const expected_entry_t& e = listed[i];
    const zip_listing::central_header_t& c = listing.entries[i];
    check(c.offset == at, "central header not where the one before ends", i);
    check(c.made_by == 0x0B17 && c.version_needed == 20, "central versions", i);
    check(c.extra_length == 9 && c.comment_length == 0 && c.disk == 0 && c.internal == 0,
          "central extra, comment, disk or internal attributes", i);
    check(c.name == e.name, "entry name", i);
    check(zip_listing::get16(c.extra.data()) == 0x5455 && zip_listing::get16(c.extra.data() + 2) == 5 &&
              c.extra[4] == 7,
          "central UT field", i);

    check(c.method == (e.stored ? 0 : 8), "method", i);
    check(c.flags == (e.stored ? 0 : 2), "flags", i);
    check(c.crc == crc32_bitwise(e.data), "CRC-32", i);
    check(c.uncompressed == e.data.size(), "uncompressed size", i);
    if (e.stored) check(c.compressed == c.uncompressed, "stored compressed size", i);
    if (e.disk_file) {
      check(
          (c.external & 0xFFBF0000u) == 0x81800000u && (c.external & 0x10u) == 0 && (c.external & 0xC8u) == 0,
          "disk file attributes", i);
    } else {
      check(c.external == e.attributes, "attributes", i);
    }

    // The local header, rewritten with the final values.
    const std::uint32_t offset = c.local_offset;
    check(offset >= previous_end, "entry overlaps the one before", i);
    check(static_cast<std::uint64_t>(offset) + 47 + c.name_length + c.compressed <= dir_offset,
          "entry runs into the directory", i);
    zip_listing::local_header_t l;
    std::string error;
    if (!zip_listing::read_local_header(zip.data(), zip.size(), offset, &l, &error)) fail(error.c_str(), i);
    check(l.signature == zip_listing::local_signature, "local header signature", i);
    check(l.version_needed == 20 && l.flags == c.flags && l.method == c.method && l.dos_time == c.dos_time &&
              l.dos_date == c.dos_date && l.crc == c.crc && l.compressed == c.compressed &&
              l.uncompressed == c.uncompressed && l.name_length == c.name_length && l.extra_length == 17,
          "local header differs from the central one", i);
    check(l.name == c.name, "local name", i);
    check(zip_listing::get16(l.extra.data()) == 0x5455 && zip_listing::get16(l.extra.data() + 2) == 13 &&
              l.extra[4] == 7 &&
              zip_listing::get32(l.extra.data() + 5) == zip_listing::get32(c.extra.data() + 5),
          "local UT field", i);
    const bytes_t data(zip.begin() + static_cast<std::ptrdiff_t>(l.data_offset),
                       zip.begin() + static_cast<std::ptrdiff_t>(l.data_offset + c.compressed));
    if (e.stored) {
      check(data == e.data, "stored data differs from the source", i);
    } else if (inflate_all || e.data.size() <= 4096) {
      bytes_t back;
      if (!deflate_test::zlib_inflate_raw(data, back, error)) fail(error.c_str(), i);
      check(back == e.data, "inflated data differs from the source", i);
    }
    previous_end = l.data_offset + c.compressed;
    at = c.offset + zip_listing::central_size + c.name_length + c.extra_length + c.comment_length;
  }
  check(at == end.offset, "central directory size", at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzedDataProvider in(input, size);
  const std::string folder = make_work_folder();
  const std::string archive_path = folder + "/archive.zip";

  hook_state = hook_state_t{};
  for (cut_t& cut : hook_state.cuts) {
    cut.at = in.ConsumeIntegral<std::uint16_t>() % 512;
    cut.keep = in.ConsumeIntegral<std::uint8_t>();
  }
  const bool inflate_all = in.ConsumeBool();

  zip_handle_t* handle = zip_create(std::wstring(archive_path.begin(), archive_path.end()));
  check(handle != nullptr, "zip_create failed");

  std::vector<expected_entry_t> listed;
  std::size_t total = 0;
  const std::size_t total_limit = 1 << 18;
  for (unsigned op = 0; op < 12 && in.remaining_bytes() > 0; ++op) {
    const auto kind = static_cast<kind_t>(in.ConsumeIntegralInRange<int>(0, 5));
    const std::wstring name = make_name(in);
    expected_entry_t e;
    e.name = expected_name_bytes(name);
    e.folder = kind == kind_t::folder;
    if (e.folder && (e.name.empty() || e.name.back() != '/')) e.name += '/';
    e.stored = e.folder || expect_stored(e.name);
    const bool name_refused = name.empty() || e.name.size() > 259 || has_parent(e.name);

    zip_result_t expected = name_refused ? ZIP_ERR_ARGUMENT : ZIP_OK;
    zip_result_t result = 0;
    const std::uint32_t writes_before = hook_state.writes;
    const std::uint32_t cuts_before = hook_state.cut_count;
    switch (kind) {
      case kind_t::memory: {
        e.data = make_content(in, total_limit - total);
        e.attributes = 0x80000000u;
        if (!name_refused && e.data.empty()) expected = ZIP_ERR_ARGUMENT;
        platform::set_write_hook(cutting_hook);
        result = zip_add(handle, name, e.data.empty() ? nullptr : e.data.data(),
                         static_cast<std::uint32_t>(e.data.size()), ZIP_SOURCE_MEMORY);
        break;
      }
      case kind_t::file:
      case kind_t::disk_handle: {
        e.data = make_content(in, total_limit - total);
        e.disk_file = true;
        const std::string path = folder + "/source" + std::to_string(op);
        check(write_whole_file(path, e.data), "cannot write a source file");
        if (kind == kind_t::file) {
          const std::wstring wide(path.begin(), path.end());
          platform::set_write_hook(cutting_hook);
          result = zip_add(handle, name, wide.c_str(), 0, ZIP_SOURCE_FILE);
        } else {
          // The handle stands somewhere inside the file; the entry must still hold all of it.
          int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          check(fd >= 0, "cannot open a source file");
          ::lseek(fd, static_cast<off_t>(in.ConsumeIntegralInRange<std::size_t>(0, e.data.size())), SEEK_SET);
          platform::set_write_hook(cutting_hook);
          result = zip_add(handle, name, reinterpret_cast<const void*>(static_cast<std::intptr_t>(fd)),
                           in.ConsumeIntegral<std::uint8_t>(), ZIP_SOURCE_HANDLE);
          platform::set_write_hook(nullptr);
          // The writer does not close a handle it was given.
          check(::fcntl(fd, F_GETFD) != -1, "the writer closed the caller's handle");
          ::close(fd);
        }
        break;
      }
      case kind_t::pipe_handle: {
        // A pipe is read from where it stands to its end; the pipe's buffer holds the whole content.
        e.data = make_content(in, 60000);
        e.attributes = 0x80000000u;
        int fds[2];
        check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
        std::size_t done = 0;
        while (done < e.data.size()) {
          ssize_t n = ::write(fds[1], e.data.data() + done, e.data.size() - done);
          check(n > 0, "pipe write");
          done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        const std::uint32_t length = in.ConsumeBool() ? 0 : static_cast<std::uint32_t>(e.data.size());
        platform::set_write_hook(cutting_hook);
        result = zip_add(handle, name, reinterpret_cast<const void*>(static_cast<std::intptr_t>(fds[0])),
                         length, ZIP_SOURCE_HANDLE);
        platform::set_write_hook(nullptr);
        ::close(fds[0]);
        break;
      }
      case kind_t::folder: {
        e.attributes = 0x41C00010u;
        platform::set_write_hook(cutting_hook);
        result = zip_add(handle, name, nullptr, 0, ZIP_SOURCE_FOLDER);
        break;
      }
      case kind_t::refused: {
        // Arguments the writer must refuse before it writes anything.
        const std::wstring missing = std::wstring(folder.begin(), folder.end()) + L"/missing";
        const std::wstring folder_path(folder.begin(), folder.end());
        static const unsigned char one = 1;
        const int which = in.ConsumeIntegralInRange<int>(0, 5);
        if (!name_refused) expected = which <= 2 || which == 5 ? ZIP_ERR_ARGUMENT : ZIP_ERR_OPEN;
        platform::set_write_hook(cutting_hook);
        switch (which) {
          case 0:
            result = zip_add(handle, name, nullptr, 5, ZIP_SOURCE_MEMORY);
            break;
          case 1:
            result = zip_add(handle, name, &one, 0, ZIP_SOURCE_MEMORY);
            break;
          case 2:
            result =
                zip_add(handle, name, reinterpret_cast<const void*>(std::intptr_t{-1}), 0, ZIP_SOURCE_HANDLE);
            break;
          case 3:
            result = zip_add(handle, name, missing.c_str(), 0, ZIP_SOURCE_FILE);
            break;
          case 4:
            result = zip_add(handle, name, folder_path.c_str(), 0, ZIP_SOURCE_FILE);
            break;
          default:
            result = zip_add(handle, name, &one, 1, static_cast<zip_source_t>(7));
            break;
        }
        break;
      }
    }
    platform::set_write_hook(nullptr);
    total += e.data.size();

    const bool cut_here = hook_state.cut_count != cuts_before;
    if (expected != ZIP_OK) {
      check(result == expected, "refused add returned another code", result);
      check(hook_state.writes == writes_before, "refused add wrote to the archive", op);
      continue;
    }
    check(result == (cut_here ? ZIP_ERR_WRITE : ZIP_OK), "add result does not match its writes", result);
    if (result == ZIP_OK) listed.push_back(std::move(e));
  }

  const std::uint32_t cuts_before_close = hook_state.cut_count;
  platform::set_write_hook(cutting_hook);
  const zip_result_t closed = zip_close(handle);
  platform::set_write_hook(nullptr);
  const bool cut_in_close = hook_state.cut_count != cuts_before_close;
  check(closed == (cut_in_close ? ZIP_ERR_WRITE : ZIP_OK), "close result does not match its writes", closed);

  if (closed == ZIP_OK) check_archive(read_whole_file(archive_path), listed, inflate_all);

  remove_tree(folder);
  return 0;
}
