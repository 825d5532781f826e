// The real text files the small-file benchmarks compress, each file its own stream.
#pragma once

#include <vector>

namespace bench_text_files {

// The gzip-compressed manual pages of the folder BENCH_TEXT_FILES names (default /usr/share/man/man1),
// unpacked: those of 1 to 16 KiB, the first 2000 by name. Empty when the folder cannot be read.
std::vector<std::vector<unsigned char>> manual_pages();

}  // namespace bench_text_files
