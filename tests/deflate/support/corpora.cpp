/*
 * Builds the table once, on the first call, as a function-local static that pairs each corpus name
 * with its generator.
 */
#include "tests/deflate/support/corpora.h"

namespace deflate_test {

const std::vector<corpus_t>& benchmark_corpora() {
  static const std::vector<corpus_t> corpora = {
      {"log_text", log_text},
      {"binary", binary_data},
      {"random", random_bytes},
      {"repetitive", repetitive_bytes},
  };
  return corpora;
}

}  // namespace deflate_test
