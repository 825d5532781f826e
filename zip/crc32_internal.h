// The two ways crc32_update is computed, open to the tests so that each can be checked on its own.
//
// The "raw" functions run the register without the complements at either end: crc32_update(crc, ...) is
// ~raw(~crc, ...).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {
namespace crc32_detail {

// Slicing by eight, eight bytes per step; runs on any processor.
std::uint32_t raw_portable(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

// Carry-less multiplication folding (crc32_pclmul.cpp); only where folding_available() says so.
bool folding_available();
std::uint32_t raw_folded(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

}  // namespace crc32_detail
}  // namespace zip
