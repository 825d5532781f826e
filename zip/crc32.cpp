// CRC-32 of the ZIP format (IEEE 802.3, reflected polynomial 0xEDB88320), in two implementations chosen at
// run time: carry-less multiplication folding where the processor has it (crc32_pclmul.cpp), and slicing
// by eight everywhere else and for short pieces.
//
// Slicing by eight: the plain table method moves the register one byte per look-up, crc = T0[(crc ^ b) &
// 0xFF] ^ (crc >> 8). Table Tk gives the effect of a byte followed by k zero bytes, so eight bytes, the
// first four XORed into the register, are taken in one step with eight independent look-ups whose results
// are XORed: the look-ups no longer wait for one another.
#include "zip/crc32.h"

#include <cstring>

#include "zip/crc32_internal.h"

namespace zip {
namespace crc32_detail {
namespace {

struct tables_t {
  std::uint32_t t[8][256];
};

constexpr tables_t make_tables() {
  tables_t tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) {
      const std::uint32_t prev = tables.t[k - 1][n];
      tables.t[k][n] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr tables_t tables = make_tables();
static_assert(tables.t[0][0] == 0x00000000u && tables.t[0][1] == 0x77073096u, "standard CRC-32 table");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "eight bytes are loaded as little-endian words");

inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::uint32_t raw_portable(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  const auto& t = tables.t;
  for (; count >= 8; count -= 8, bytes += 8) {
    const std::uint32_t lo = load32(bytes) ^ reg;
    const std::uint32_t hi = load32(bytes + 4);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; count != 0; --count, ++bytes) reg = t[0][(reg ^ *bytes) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace crc32_detail

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::uint32_t count) {
  // The register is kept complemented while bytes pass, so that 0 is both the start and the empty CRC.
  static const bool folding = crc32_detail::folding_available();
  const std::uint32_t reg = folding && count >= 64 ? crc32_detail::raw_folded(~crc, bytes, count)
                                                   : crc32_detail::raw_portable(~crc, bytes, count);
  return ~reg;
}

}  // namespace zip
