/*
 * Builds the benchmark corpora from files found on the machine at run time, each folder taken from
 * an environment variable or a fixed default. Manual pages are unpacked one by one into separate
 * buffers. Library and gzip files are only gathered as paths, then concatenated joins them into
 * one buffer. Names are sorted first, so directory order never changes the bytes, and an
 * unreadable folder gives an empty result through the error_code.
 */
#include "bench/text_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "bench/peers.h"

namespace bench_text_files {

std::vector<std::vector<unsigned char>> manual_pages() {
  const char* folder = std::getenv("BENCH_TEXT_FILES");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder ? folder : "/usr/share/man/man1", ec)) {
    if (e.path().extension() == ".gz") names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::vector<unsigned char>> pages;
  std::vector<unsigned char> file;
  for (const std::string& name : names) {
    // The cap is checked before each unpack, so once 2000 pages are kept no further file is
    // opened.
    if (pages.size() == 2000) break;
    if (bench_peers::zlib_gunzip_file(name.c_str(), file) && file.size() >= 1024 && file.size() <= 16384)
      pages.push_back(file);
  }
  return pages;
}

namespace {

// The files named, in order, back to back, up to size bytes.
std::vector<unsigned char> concatenated(std::vector<std::string> names, std::size_t size) {
  std::sort(names.begin(), names.end());
  std::vector<unsigned char> out;
  for (const std::string& name : names) {
    // The check runs before a file is read, so the last file read may overshoot. With size 100 and
    // files of 70 and 50 bytes, both are read (70 < 100) to give 120, the resize cuts that to 100,
    // and a third file is never opened.
    if (out.size() >= size) break;
    std::ifstream in(name, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (out.size() > size) out.resize(size);
  return out;
}

}  // namespace

std::vector<unsigned char> shared_libraries(std::size_t size) {
  // 2u << 20 is 2 MiB. A size that cannot be read comes back as the largest uintmax_t, so that
  // file fails the test below.
  constexpr std::uintmax_t max_library_size = 2u << 20;
  const char* folder = std::getenv("BENCH_SHARED_LIBRARIES");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(folder ? folder : "/usr/lib/x86_64-linux-gnu", ec)) {
    // Whole libraries of ordinary size: the few very large ones (a compiler back end of 100 MB) would
    // otherwise be the whole corpus.
    if (e.is_regular_file(ec) && !e.is_symlink(ec) && e.file_size(ec) <= max_library_size &&
        e.path().filename().string().find(".so") != std::string::npos)
      names.push_back(e.path().string());
  }
  return concatenated(std::move(names), size);
}

std::vector<unsigned char> gz_files(std::size_t size) {
  const char* folder = std::getenv("BENCH_GZ_FILES");
  std::vector<std::string> names;
  std::error_code ec;
  // Walks sub-folders too, unlike the flat scans in the other two functions.
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(folder ? folder : "/usr/share/doc", ec)) {
    if (e.is_regular_file(ec) && !e.is_symlink(ec) && e.path().extension() == ".gz")
      names.push_back(e.path().string());
  }
  return concatenated(std::move(names), size);
}

}  // namespace bench_text_files
