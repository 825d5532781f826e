// CRC-32 of the ZIP format (IEEE 802.3, reflected polynomial 0xEDB88320).
#pragma once

#include <cstdint>

namespace zip {

// Continues a CRC-32 over count more bytes. Start from 0; feeding the data in any number of pieces gives the
// CRC-32 of the whole.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::uint32_t count);

}  // namespace zip
