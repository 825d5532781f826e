// Table-driven CRC-32: one table look-up per byte.
#include "zip/crc32.h"

#include <array>

namespace zip {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_table();
static_assert(crc_table[0] == 0x00000000u && crc_table[1] == 0x77073096u, "standard CRC-32 table");

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::uint32_t count) {
  // The running value is kept complemented while bytes pass, so that 0 is both the start and the empty CRC.
  crc = ~crc;
  for (std::uint32_t i = 0; i < count; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace zip
