// Compression speed and ratio at level 8 (the level the archive writer uses) on two generated corpora of
// 8 MiB each: service log text and binary data shaped like a crash dump. Same bytes on every run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "tests/deflate/support/sample_data.h"
#include "zip/deflate/deflate.h"

namespace {

using deflate_test::bytes_t;

constexpr std::size_t CORPUS_SIZE = 8u << 20;

struct memory_source_t {
  const bytes_t* input;
  std::size_t pos;
  std::uint64_t written;
};

std::uint32_t read_memory(deflate::deflate_state_t* state, unsigned char* buffer, std::uint32_t max_bytes) {
  auto* src = static_cast<memory_source_t*>(state->owner);
  const std::size_t n = std::min<std::size_t>(max_bytes, src->input->size() - src->pos);
  std::memcpy(buffer, src->input->data() + src->pos, n);
  src->pos += n;
  return static_cast<std::uint32_t>(n);
}

void count_output(void* owner, const unsigned char*, std::uint32_t* count) {
  static_cast<memory_source_t*>(owner)->written += *count;
  *count = 0;
}

std::uint32_t compress_once(const bytes_t& input, unsigned char* out_buffer) {
  memory_source_t src{&input, 0, 0};
  auto state = deflate::deflate_new();
  state->owner = &src;
  state->pack_level = 8;
  state->read_input = read_memory;
  state->write_output = count_output;
  state->out_buffer = out_buffer;
  state->out_size = 16384;
  deflate::ct_init(state.get());
  std::uint16_t flags = 0;
  deflate::match_init(state.get(), 8, &flags);
  return deflate::deflate_run(state.get());
}

void run_corpus(benchmark::State& state, const bytes_t& input) {
  unsigned char out_buffer[16384];
  std::uint32_t compressed = 0;
  for (auto _ : state) {
    compressed = compress_once(input, out_buffer);
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
  state.counters["compressed_bytes"] = compressed;
}

void BM_deflate_level8_log_text(benchmark::State& state) {
  static const bytes_t corpus = deflate_test::log_text(CORPUS_SIZE, 2026);
  run_corpus(state, corpus);
}

void BM_deflate_level8_binary(benchmark::State& state) {
  static const bytes_t corpus = deflate_test::binary_data(CORPUS_SIZE, 2026);
  run_corpus(state, corpus);
}

BENCHMARK(BM_deflate_level8_log_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_level8_binary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
