// SHA-256 (FIPS 180-4), small and portable, for fingerprinting compressed streams in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace deflate_test {

// Hex digest (64 lower-case characters) of size bytes.
std::string sha256_hex(const unsigned char* data, std::size_t size);

}  // namespace deflate_test
