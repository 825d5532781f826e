// Stand-alone timing of our compressor, for builds where Google Benchmark is not at hand (the MinGW build,
// run under Wine): the same source built natively and for Windows, run one beside the other, shows what
// the Windows tool chain costs. Level 8, the archive writer's way of driving the compressor (one state,
// deflate_start per stream, 16 KiB output buffer, input pulled as asked), over the four generated corpora
// and 5000 generated log files of 1 KiB, each its own stream.
//
// Usage: deflate_timing [rounds] [corpus]   (default 7 rounds, every corpus; a name times that corpus alone,
// for a profile of one of them). Each round times every corpus once, in turn; the line per
// corpus gives the best and the median MB/s over the rounds (1 MB = 10^6 bytes) and the compressed size. On a
// shared machine the best round is the one least disturbed by others, which makes it the steadier figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/deflate/support/corpora.h"
#include "zip/deflate/deflate.h"

namespace {

using deflate_test::bytes_t;

struct source_t {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

std::uint32_t read_memory(deflater::deflate_state_t* state, unsigned char* buffer, std::uint32_t max_bytes) {
  auto* src = static_cast<source_t*>(state->owner);
  const std::size_t n = std::min<std::size_t>(max_bytes, src->size - src->pos);
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return static_cast<std::uint32_t>(n);
}

void take_output(void*, const unsigned char*, std::uint32_t* count) {
  *count = 0;
}

struct corpus_t {
  std::string name;
  bytes_t bytes;
  std::vector<std::size_t> starts;  // one stream per file; a single stream when it holds only 0
};

std::size_t compress_corpus(deflater::deflate_state_t* state, const corpus_t& c, unsigned char* out) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < c.starts.size(); ++i) {
    const std::size_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : c.bytes.size();
    source_t src{c.bytes.data() + c.starts[i], end - c.starts[i], 0};
    deflater::deflate_start(state, 8, {&src, read_memory, take_output, out, 16384});
    total += deflater::deflate_run(state);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto wanted = [&only](const std::string& name) { return only.empty() || only == name; };
  std::vector<corpus_t> corpora;
  for (const deflate_test::corpus_t& c : deflate_test::benchmark_corpora()) {
    if (wanted(c.name))
      corpora.push_back({c.name, c.make(deflate_test::corpus_size, deflate_test::corpus_seed), {0}});
  }
  if (wanted("files_1k")) {
    corpus_t files{"files_1k", {}, {}};
    for (std::uint64_t i = 0; i < 5000; ++i) {
      files.starts.push_back(files.bytes.size());
      const bytes_t f = deflate_test::log_text(1024, 9000 + i);
      files.bytes.insert(files.bytes.end(), f.begin(), f.end());
    }
    corpora.push_back(std::move(files));
  }
  if (corpora.empty()) {
    std::fprintf(stderr, "no corpus named %s\n", only.c_str());
    return 2;
  }

  const std::unique_ptr<deflater::deflate_state_t> state = deflater::deflate_new();
  std::vector<unsigned char> out(16384);
  std::vector<std::vector<double>> speeds(corpora.size());
  std::vector<std::size_t> sizes(corpora.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < corpora.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      sizes[i] = compress_corpus(state.get(), corpora[i], out.data());
      const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
      speeds[i].push_back(static_cast<double>(corpora[i].bytes.size()) / t.count() / 1e6);
    }
  }
  for (std::size_t i = 0; i < corpora.size(); ++i) {
    std::vector<double>& v = speeds[i];
    std::sort(v.begin(), v.end());
    std::printf("%-12s %8.1f MB/s best %8.1f MB/s median  %10zu -> %zu\n", corpora[i].name.c_str(), v.back(),
                v[v.size() / 2], corpora[i].bytes.size(), sizes[i]);
  }
  return 0;
}
