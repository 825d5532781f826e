// The real files the benchmarks compress: text files, each its own stream, and the real binary corpora, each
// one stream made of files the machine has, read at bench time.
#pragma once

#include <cstddef>
#include <vector>

namespace bench_text_files {

// The gzip-compressed manual pages of the folder BENCH_TEXT_FILES names (default /usr/share/man/man1),
// unpacked: those of 1 to 16 KiB, the first 2000 by name. Empty when the folder cannot be read.
std::vector<std::vector<unsigned char>> manual_pages();

// The first size bytes of the shared libraries of BENCH_SHARED_LIBRARIES (default /usr/lib/x86_64-linux-gnu):
// its regular files (no links) of at most 2 MiB with ".so" in the name, by name, back to back. Shorter (or
// empty) when the folder holds less.
std::vector<unsigned char> shared_libraries(std::size_t size);

// The first size bytes of the gzip files under BENCH_GZ_FILES (default /usr/share/doc), sub-folders included,
// by path, back to back: data that is already compressed.
std::vector<unsigned char> gz_files(std::size_t size);

}  // namespace bench_text_files
