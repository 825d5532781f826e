// bench/ab_compare's program: two builds of the compressor (sides A and B, see ab_side.cpp) in one process,
// timed round by round in alternating order on the same inputs, so that a busy spell of a shared machine
// hits both alike. Corpora: 5000 generated log files of 1 KiB and the manual pages of 1 to 16 KiB
// (BENCH_TEXT_FILES, as bench/deflate_bench.cpp), each file its own stream; 4 MiB of random bytes, of log
// text, of generated binary and of repetitive bytes, and of real shared libraries and gzip files (the first
// 4 MiB of each, bench/text_files.h), as one stream each. Per corpus: each side's fastest round
// at level 8 in MB/s (10^6 bytes), B's speed over A's from the fastest rounds and from the first quartile of
// the rounds, and both compressed sizes; before the rounds, both sides' streams at every level 1 to 8 are
// compared by a digest of their bytes, which must agree when B is meant to write the same streams.
// Usage: ab_main [rounds, default 30] [corpora: names separated by commas, default all]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/text_files.h"
#include "tests/deflate/support/sample_data.h"

using files_t = std::vector<std::pair<const unsigned char*, std::size_t>>;
std::size_t ab_run_a(const files_t& files, int level, std::uint64_t* digest);
std::size_t ab_run_b(const files_t& files, int level, std::uint64_t* digest);

namespace {

using deflate_test::bytes_t;

struct corpus_t {
  const char* name;
  std::vector<bytes_t> files;
};

files_t spans(const corpus_t& c) {
  files_t f;
  for (const bytes_t& b : c.files) f.push_back({b.data(), b.size()});
  return f;
}

double seconds_of(std::size_t (*run)(const files_t&, int, std::uint64_t*), const files_t& files,
                  std::size_t& size) {
  const auto t0 = std::chrono::steady_clock::now();
  size = run(files, 8, nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::vector<corpus_t> corpora(8);
  corpora[0].name = "files_1k";
  for (std::uint64_t i = 0; i < 5000; ++i) corpora[0].files.push_back(deflate_test::log_text(1024, 9000 + i));
  corpora[1].name = "text_files";
  corpora[1].files = bench_text_files::manual_pages();
  corpora[2].name = "random_4M";
  corpora[2].files.push_back(deflate_test::random_bytes(4 << 20, 5));
  corpora[3].name = "log_text_4M";
  corpora[3].files.push_back(deflate_test::log_text(4 << 20, 6));
  corpora[4].name = "binary_4M";
  corpora[4].files.push_back(deflate_test::binary_data(4 << 20, 7));
  corpora[5].name = "repetit_4M";
  corpora[5].files.push_back(deflate_test::repetitive_bytes(4 << 20, 8));
  corpora[6].name = "shared_libs_4M";
  if (bytes_t b = bench_text_files::shared_libraries(4 << 20); !b.empty()) corpora[6].files.push_back(b);
  corpora[7].name = "gz_files_4M";
  if (bytes_t b = bench_text_files::gz_files(4 << 20); !b.empty()) corpora[7].files.push_back(b);

  const std::string only = argc > 2 ? "," + std::string(argv[2]) + "," : "";
  for (const corpus_t& c : corpora) {
    if (c.files.empty()) continue;
    if (!only.empty() && only.find("," + std::string(c.name) + ",") == std::string::npos) continue;
    const files_t files = spans(c);
    double bytes = 0;
    for (const auto& f : files) bytes += static_cast<double>(f.second);
    std::string differ;
    for (int level = 1; level <= 8; ++level) {
      std::uint64_t digest_a = 0xCBF29CE484222325u, digest_b = digest_a;
      ab_run_a(files, level, &digest_a);
      ab_run_b(files, level, &digest_b);
      if (digest_a != digest_b) differ += " " + std::to_string(level);
    }
    std::vector<double> ta, tb;
    std::size_t size_a = 0, size_b = 0;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        ta.push_back(seconds_of(ab_run_a, files, size_a));
        tb.push_back(seconds_of(ab_run_b, files, size_b));
      } else {
        tb.push_back(seconds_of(ab_run_b, files, size_b));
        ta.push_back(seconds_of(ab_run_a, files, size_a));
      }
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    const std::size_t q1 = ta.size() / 4;
    std::printf(
        "%-12s A %7.1f MB/s  B %7.1f MB/s  B/A fastest %.3f  first quartile %.3f  sizes %zu %zu  streams "
        "%s%s\n",
        c.name, bytes / ta[0] / 1e6, bytes / tb[0] / 1e6, ta[0] / tb[0], ta[q1] / tb[q1], size_a, size_b,
        differ.empty() ? "same at levels 1-8" : "DIFFER at levels", differ.c_str());
  }
  return 0;
}
