// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), for x86 processors that have it; chosen at
// run time, so one executable runs on every processor.
//
// A CRC is the remainder of the message polynomial modulo P. Multiplying a 128-bit piece of the message by
// x^n mod P instead of shifting it n bits further along gives a value with the same remainder, so a piece
// can be "folded" forward onto data that lies n bits later: two 64x64 carry-less products (one per half of
// the piece, with the constants for the two distances) XORed onto the data there. Four 128-bit lanes are
// folded over 64 bytes at a time, which keeps four independent multiplications in flight; the lanes are
// then folded into one, and single 16-byte steps follow while they can. What remains is a 16-byte message
// with the same CRC register as everything folded so far; it and the last few bytes go through the table
// method. The CRC's register enters by XOR into the first four bytes, which is how the table method would
// have combined it too.
//
// The bits are reflected (the lowest bit of a byte is the highest power), so each constant is
// (x^n mod P) bit-reversed in 32 bits and shifted left by one, the shift making up for the product of two
// reflected values landing one bit low. They are derived below at compile time from P.
#include "zip/crc32_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zip {
namespace crc32_detail {
namespace {

// x^n mod P for the normal (unreflected) polynomial P = 0x104C11DB7, then reflected and shifted as above.
constexpr std::uint64_t fold_constant(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  std::uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) reflected |= ((r >> i) & 1) << (31 - i);
  return reflected << 1;
}

// Folding one 128-bit lane over 4 x 128 bits (the four-lane loop) and over 128 bits (one lane onto the next).
constexpr std::uint64_t k_lo_4 = fold_constant(4 * 128 + 32), k_hi_4 = fold_constant(4 * 128 - 32);
constexpr std::uint64_t k_lo_1 = fold_constant(128 + 32), k_hi_1 = fold_constant(128 - 32);
static_assert(k_lo_4 == 0x154442BD4ull && k_hi_4 == 0x1C6E41596ull, "fold constants over 512 bits");
static_assert(k_lo_1 == 0x1751997D0ull && k_hi_1 == 0x0CCAA009Eull, "fold constants over 128 bits");

}  // namespace

#if defined(__x86_64__) || defined(__i386__)

namespace {

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(lane, constants, 0x00);  // low half of lane x k_lo
  const __m128i hi = _mm_clmulepi64_si128(lane, constants, 0x11);  // high half x k_hi
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("sse2"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool folding_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

__attribute__((target("pclmul,sse2"))) std::uint32_t raw_folded(std::uint32_t reg, const unsigned char* bytes,
                                                                std::size_t count) {
  if (count < 64) return raw_portable(reg, bytes, count);

  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
  bytes += 64;
  count -= 64;

  const __m128i by4 = _mm_set_epi64x(static_cast<long long>(k_hi_4), static_cast<long long>(k_lo_4));
  for (; count >= 64; bytes += 64, count -= 64) {
    x0 = fold(x0, by4, load(bytes));
    x1 = fold(x1, by4, load(bytes + 16));
    x2 = fold(x2, by4, load(bytes + 32));
    x3 = fold(x3, by4, load(bytes + 48));
  }

  const __m128i by1 = _mm_set_epi64x(static_cast<long long>(k_hi_1), static_cast<long long>(k_lo_1));
  x0 = fold(x0, by1, x1);
  x0 = fold(x0, by1, x2);
  x0 = fold(x0, by1, x3);
  for (; count >= 16; bytes += 16, count -= 16) x0 = fold(x0, by1, load(bytes));

  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
  return raw_portable(raw_portable(0, rest, sizeof rest), bytes, count);
}

#else

bool folding_available() {
  return false;
}

std::uint32_t raw_folded(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  return raw_portable(reg, bytes, count);
}

#endif

}  // namespace crc32_detail
}  // namespace zip
