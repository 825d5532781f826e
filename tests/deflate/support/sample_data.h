// Deterministic sample inputs for the compressor's tests, fuzz seeds and benchmark: the same bytes on every
// platform and every run (own generator, no library distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace deflate_test {

using bytes_t = std::vector<unsigned char>;

// splitmix64: small, fast and identical everywhere.
class sample_rng {
 public:
  explicit sample_rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

 private:
  std::uint64_t state_;
};

bytes_t random_bytes(std::size_t size, std::uint64_t seed);

// Log lines as a service writes them: time stamps, levels, thread ids, a few dozen message templates with
// numbers, paths and identifiers filled in.
bytes_t log_text(std::size_t size, std::uint64_t seed);

// Binary content shaped like a crash dump: headers and tables of little-endian integers, pointers that share
// their high bytes, zero-filled pages, UTF-16 strings, stretches of machine-code-like and random bytes.
bytes_t binary_data(std::size_t size, std::uint64_t seed);

// Highly repetitive content: one 2000-byte stretch of log text repeated over and over, now and then with a
// byte changed, between runs of a single byte value. Long matches, many of them of the longest length.
bytes_t repetitive_bytes(std::size_t size, std::uint64_t seed);

// A 16-bit big-endian counter from 0: no three-byte string occurs twice, so nothing can ever match, but
// the high bytes make the literals skewed (dynamic codes pay). At most 65536 bytes.
bytes_t counter_bytes(std::size_t size);

// Random bytes in which no three-byte string occurs twice: nothing matches and nothing compresses.
bytes_t unmatchable_bytes(std::size_t size, std::uint64_t seed);

}  // namespace deflate_test
