// The benchmark corpora: what the compressor is timed on and what the stream digests are taken of.
// Generated, so the same bytes on every platform and every run.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/deflate/support/sample_data.h"

namespace deflate_test {

struct corpus_t {
  const char* name;
  bytes_t (*make)(std::size_t size, std::uint64_t seed);
};

inline constexpr std::size_t corpus_size = 8u << 20;  // 8 MiB each
inline constexpr std::uint64_t corpus_seed = 2026;

// log_text, binary, random, repetitive, in this order.
const std::vector<corpus_t>& benchmark_corpora();

}  // namespace deflate_test
