// The two implementations behind crc32_update, each checked on its own against the CRC-32 computed bit by
// bit from its definition: every length from 0 to 300 at every start alignment from 0 to 15 (so that both
// the table steps and the 16- and 64-byte folding steps meet every kind of tail and misalignment), and
// large buffers. The folding path needs a processor that has carry-less multiplication.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zip/crc32.h"
#include "zip/crc32_internal.h"

namespace {

using bytes_t = std::vector<unsigned char>;

std::uint32_t crc_bitwise(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

bytes_t random_buffer(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  bytes_t b(size);
  for (auto& x : b) x = static_cast<unsigned char>(gen());
  return b;
}

using path_t = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

std::uint32_t portable(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  return ~zip::crc32_detail::raw_portable(~crc, bytes, count);
}

std::uint32_t folded(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  return ~zip::crc32_detail::raw_folded(~crc, bytes, count);
}

void check_every_length_and_alignment(path_t path) {
  const bytes_t data = random_buffer(300 + 16, 11);
  for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
    for (std::size_t align = 0; align < 16; ++align) {
      for (std::size_t length = 0; length <= 300; ++length) {
        const unsigned char* p = data.data() + align;
        ASSERT_EQ(path(start, p, length), crc_bitwise(start, p, length))
            << "start " << start << ", alignment " << align << ", length " << length;
      }
    }
  }
}

void check_large_buffers(path_t path) {
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{3} << 20) + 77}) {
    const bytes_t data = random_buffer(size + 16, static_cast<std::uint32_t>(size));
    for (std::size_t align : {0u, 5u, 13u}) {
      EXPECT_EQ(path(0x12345678u, data.data() + align, size),
                crc_bitwise(0x12345678u, data.data() + align, size))
          << "size " << size << ", alignment " << align;
    }
  }
}

TEST(crc32_paths_test, PortableMatchesTheDefinition) {
  check_every_length_and_alignment(portable);
  check_large_buffers(portable);
}

TEST(crc32_paths_test, FoldingMatchesTheDefinition) {
  if (!zip::crc32_detail::folding_available())
    GTEST_SKIP() << "no carry-less multiplication on this processor";
  check_every_length_and_alignment(folded);
  check_large_buffers(folded);
}

// The public function, whichever path it picks, across the boundary where the choice changes and when the
// data arrives in pieces that are sometimes below it.
TEST(crc32_paths_test, UpdateAgreesAcrossPathsAndPieces) {
  const bytes_t data = random_buffer(200000, 3);
  const std::uint32_t whole = crc_bitwise(0, data.data(), data.size());
  EXPECT_EQ(zip::crc32_update(0, data.data(), static_cast<std::uint32_t>(data.size())), whole);
  for (std::uint32_t piece : {1u, 63u, 64u, 65u, 4096u, 65537u}) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, data.size() - at));
      crc = zip::crc32_update(crc, data.data() + at, n);
    }
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
}

}  // namespace
