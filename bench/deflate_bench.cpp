// Side-by-side speed of our compressor and its peers, and of our CRC-32 and zlib's, in one process on the
// same machine, so that ratios between them mean something where absolute times do not.
//
// Every compressor runs at level 8 (the level the archive writer uses) over the four generated corpora of
// 8 MiB each: service log text, crash-dump-like binary data, random bytes and highly repetitive content; and
// over 8 MiB of real shared libraries and of gzip files found on the machine (bench/text_files.h); and
// over two sets of small files, each file its own stream as in an archive of many small entries: 5000
// generated log files of 1 KiB, and real text files of a few KiB (the gzip-compressed manual pages of
// BENCH_TEXT_FILES, default /usr/share/man/man1: those of 1 to 16 KiB, the first 2000 by name). For the file
// sets every compressor makes its object once and reuses it (ours: one state, deflate_start per file).
// Ours runs the way the archive writer drives it (16 KiB output buffer, input pulled as the compressor
// asks); zlib makes a raw deflate stream with the same window and hash size and the same level parameters;
// libdeflate works on the whole buffer with an algorithm of its own. Each result carries its compressed
// size, so the table can show ratios next to speeds. bench/compare runs this and prints the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/peers.h"
#include "bench/text_files.h"
#include "tests/deflate/support/corpora.h"
#include "zip/crc32.h"
#include "zip/deflate/deflate.h"

namespace {

using deflate_test::bytes_t;

struct memory_source_t {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  std::uint64_t written;
};

std::uint32_t read_memory(deflater::deflate_state_t* state, unsigned char* buffer, std::uint32_t max_bytes) {
  auto* src = static_cast<memory_source_t*>(state->owner);
  const std::size_t n = std::min<std::size_t>(max_bytes, src->size - src->pos);
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return static_cast<std::uint32_t>(n);
}

void count_output(void* owner, const unsigned char*, std::uint32_t* count) {
  static_cast<memory_source_t*>(owner)->written += *count;
  *count = 0;
}

std::size_t ours(const bytes_t& input, std::vector<unsigned char>& out) {
  out.resize(16384);
  memory_source_t src{input.data(), input.size(), 0, 0};
  static const std::unique_ptr<deflater::deflate_state_t> state = deflater::deflate_new();
  const deflater::deflate_io_t io = {&src, read_memory, count_output, out.data(),
                                     static_cast<std::uint32_t>(out.size())};
  deflater::deflate_start(state.get(), 8, io);
  return deflater::deflate_run(state.get());
}

// The small-file sets: the files, back to back, and where each one starts.
struct file_set_t {
  bytes_t bytes;
  std::vector<bench_peers::file_span_t> files;
};

void add_file(file_set_t& set, const bytes_t& file, std::vector<std::size_t>& starts) {
  starts.push_back(set.bytes.size());
  set.bytes.insert(set.bytes.end(), file.begin(), file.end());
}

file_set_t finish(file_set_t set, const std::vector<std::size_t>& starts) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : set.bytes.size();
    set.files.push_back({set.bytes.data() + starts[i], end - starts[i]});
  }
  return set;
}

const file_set_t& log_files_1k() {
  static const file_set_t set = [] {
    file_set_t s;
    std::vector<std::size_t> starts;
    for (std::uint64_t i = 0; i < 5000; ++i) add_file(s, deflate_test::log_text(1024, 9000 + i), starts);
    return finish(std::move(s), starts);
  }();
  return set;
}

const file_set_t& text_files() {
  static const file_set_t set = [] {
    file_set_t s;
    std::vector<std::size_t> starts;
    for (const bytes_t& page : bench_text_files::manual_pages()) add_file(s, page, starts);
    return finish(std::move(s), starts);
  }();
  return set;
}

std::size_t ours_files(const file_set_t& set, std::vector<unsigned char>& out) {
  out.resize(16384);
  static const std::unique_ptr<deflater::deflate_state_t> state = deflater::deflate_new();
  std::size_t total = 0;
  for (const bench_peers::file_span_t& f : set.files) {
    memory_source_t src{f.data, f.size, 0, 0};
    const deflater::deflate_io_t io = {&src, read_memory, count_output, out.data(),
                                       static_cast<std::uint32_t>(out.size())};
    deflater::deflate_start(state.get(), 8, io);
    total += deflater::deflate_run(state.get());
  }
  return total;
}

std::size_t zlib8_files(const file_set_t& set, std::vector<unsigned char>& out) {
  return bench_peers::zlib_deflate_files(set.files, 8, out);
}

std::size_t libdeflate8_files(const file_set_t& set, std::vector<unsigned char>& out) {
  return bench_peers::libdeflate_deflate_files(set.files, 8, out);
}

void run_file_set(benchmark::State& state,
                  std::size_t (*compress)(const file_set_t&, std::vector<unsigned char>&),
                  const file_set_t& (*set_of)()) {
  const file_set_t& set = set_of();
  if (set.files.empty()) {
    state.SkipWithError("no files (BENCH_TEXT_FILES)");
    return;
  }
  std::vector<unsigned char> out;
  std::size_t compressed = 0;
  for (auto _ : state) {
    compressed = compress(set, out);
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes.size()));
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(set.bytes.size());
  state.counters["files"] = static_cast<double>(set.files.size());
}

std::size_t zlib8(const bytes_t& input, std::vector<unsigned char>& out) {
  return bench_peers::zlib_deflate(input.data(), input.size(), 8, out);
}

std::size_t libdeflate8(const bytes_t& input, std::vector<unsigned char>& out) {
  return bench_peers::libdeflate_deflate(input.data(), input.size(), 8, out);
}

bytes_t shared_libraries(std::size_t size, std::uint64_t) {
  return bench_text_files::shared_libraries(size);
}

bytes_t gz_files(std::size_t size, std::uint64_t) {
  return bench_text_files::gz_files(size);
}

const deflate_test::corpus_t real_corpora[] = {{"shared_libs", shared_libraries}, {"gz_files", gz_files}};

const bytes_t& corpus(const deflate_test::corpus_t& c) {
  static std::vector<std::pair<std::string, bytes_t>> made;
  for (const auto& m : made) {
    if (m.first == c.name) return m.second;
  }
  made.emplace_back(c.name, c.make(deflate_test::corpus_size, deflate_test::corpus_seed));
  return made.back().second;
}

void run_compressor(benchmark::State& state,
                    std::size_t (*compress)(const bytes_t&, std::vector<unsigned char>&),
                    const deflate_test::corpus_t* c) {
  const bytes_t& input = corpus(*c);
  if (input.empty()) {
    state.SkipWithError("no files for this corpus");
    return;
  }
  std::vector<unsigned char> out;
  std::size_t compressed = 0;
  for (auto _ : state) {
    compressed = compress(input, out);
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
}

constexpr std::size_t crc_size = 64u << 20;

const bytes_t& crc_buffer() {
  static const bytes_t b = deflate_test::random_bytes(crc_size, 7);
  return b;
}

void BM_crc32_ours(benchmark::State& state) {
  const bytes_t& b = crc_buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zip::crc32_update(0, b.data(), static_cast<std::uint32_t>(b.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_crc32_zlib(benchmark::State& state) {
  const bytes_t& b = crc_buffer();
  for (auto _ : state) benchmark::DoNotOptimize(bench_peers::zlib_crc32(b.data(), b.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const deflate_test::corpus_t*> corpora;
  for (const deflate_test::corpus_t& c : deflate_test::benchmark_corpora()) corpora.push_back(&c);
  for (const deflate_test::corpus_t& c : real_corpora) corpora.push_back(&c);
  for (const deflate_test::corpus_t* cp : corpora) {
    const deflate_test::corpus_t& c = *cp;
    const std::string name = c.name;
    benchmark::RegisterBenchmark(("deflate8/ours/" + name).c_str(), run_compressor, ours, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("deflate8/zlib/" + name).c_str(), run_compressor, zlib8, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("deflate8/libdeflate/" + name).c_str(), run_compressor, libdeflate8, &c)
        ->Unit(benchmark::kMillisecond);
  }
  const std::pair<const char*, const file_set_t& (*)()> sets[] = {{"files_1k", log_files_1k},
                                                                  {"text_files", text_files}};
  for (const auto& [name, set] : sets) {
    const std::string n = name;
    benchmark::RegisterBenchmark(("deflate8/ours/" + n).c_str(), run_file_set, ours_files, set)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("deflate8/zlib/" + n).c_str(), run_file_set, zlib8_files, set)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("deflate8/libdeflate/" + n).c_str(), run_file_set, libdeflate8_files, set)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("crc32/ours", BM_crc32_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crc32/zlib", BM_crc32_zlib)->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
