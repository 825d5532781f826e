#include "bench/text_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
    if (pages.size() == 2000) break;
    if (bench_peers::zlib_gunzip_file(name.c_str(), file) && file.size() >= 1024 && file.size() <= 16384)
      pages.push_back(file);
  }
  return pages;
}

}  // namespace bench_text_files
