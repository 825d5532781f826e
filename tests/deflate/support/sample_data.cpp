/*
 * Deterministic test inputs: every seeded generator draws only from a sample_rng built from its
 * seed, so equal size and seed give equal bytes. The generators range from structureless random
 * bytes through log lines and record-like binary sections to repeated copies of one log stretch.
 * counter_bytes and unmatchable_bytes serve tests that need few or no three-byte repeats.
 */
#include "tests/deflate/support/sample_data.h"

#include <cstdio>
#include <string>

namespace deflate_test {

bytes_t random_bytes(std::size_t size, std::uint64_t seed) {
  sample_rng rng(seed);
  bytes_t out(size);
  for (auto& b : out) b = static_cast<unsigned char>(rng.next() >> 56);
  return out;
}

bytes_t log_text(std::size_t size, std::uint64_t seed) {
  // INFO takes three of the six entries, the other levels one each.
  static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  static const char* const templates[] = {
      "session %u opened for station %u",
      "session %u closed after %u s",
      "heartbeat from client %u, latency %u ms",
      "config reloaded: %u entries",
      "failed to open C:\\netbar\\cache\\item_%u.dat (error %u)",
      "download of patch %u finished, %u bytes",
      "user %u logged in at terminal %u",
      "billing tick: station %u balance %u",
      "retrying request %u, attempt %u",
      "worker thread %u idle for %u ms",
      "GPU temperature %u C on station %u",
      "queue length %u, dropped %u",
  };
  sample_rng rng(seed);
  std::string text;
  unsigned second = 0;
  char line[256];
  while (text.size() < size) {
    // All time fields derive from one running second count, so timestamps never go backwards;
    // second 90061 gives day field 2 and time 01:01:01.
    second += rng.below(3);
    // The draws are sequenced explicitly: the order in which arguments are evaluated differs between
    // compilers, and the bytes must not.
    const unsigned thread = 1000 + rng.below(24);
    const char* const level = levels[rng.below(6)];
    const unsigned millis = rng.below(1000);
    const int n = std::snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u.%03u [%5s] [T%04u] ",
                                1 + (second / 86400) % 28, (second / 3600) % 24, (second / 60) % 60,
                                second % 60, millis, level, thread);
    text.append(line, static_cast<std::size_t>(n));
    const unsigned second_value = rng.below(100000);
    const unsigned first_value = rng.below(5000);
    const char* const message = templates[rng.below(12)];
    const int m = std::snprintf(line, sizeof line, message, first_value, second_value);
    text.append(line, static_cast<std::size_t>(m));
    text.push_back('\n');
  }
  // Cuts the last line at the exact size, so the text usually ends mid-line.
  text.resize(size);
  return bytes_t(text.begin(), text.end());
}

bytes_t binary_data(std::size_t size, std::uint64_t seed) {
  sample_rng rng(seed);
  bytes_t out;
  out.reserve(size + 4096);
  auto put32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  while (out.size() < size) {
    switch (rng.below(6)) {
      case 0:  // a table of small records
        // Each record is 12 bytes: an offset that grows by 16, a field that is zero unless
        // rng.below(4) returns 0, and a constant.
        for (std::uint32_t i = 0, n = 16 + rng.below(64); i < n; ++i) {
          put32(0x1000 + i * 16);
          put32(rng.below(4) == 0 ? rng.below(65536) : 0);
          put32(0x00000020);
        }
        break;
      case 1:  // pointers into two modules
        for (std::uint32_t i = 0, n = 32 + rng.below(128); i < n; ++i) {
          put32((rng.below(2) ? 0x7FF61000u : 0x7FFB2000u) + rng.below(0x40000));
          put32(0x00007FF6u);
        }
        break;
      case 2:  // a zero page, partly used
        out.insert(out.end(), 512 + rng.below(3584), 0);
        break;
      case 3: {  // UTF-16 text
        static const char* const words[] = {"kernel32.dll", "ntdll.dll", "C:\\Windows\\System32\\",
                                            "client.exe",   "d3d11.dll", "ExceptionCode",
                                            "0xC0000005"};
        for (std::uint32_t i = 0, n = 4 + rng.below(16); i < n; ++i) {
          // Each character is followed by a zero byte, turning the ASCII words into UTF-16
          // little-endian.
          for (const char* p = words[rng.below(7)]; *p; ++p) {
            out.push_back(static_cast<unsigned char>(*p));
            out.push_back(0);
          }
        }
        break;
      }
      case 4:  // machine-code-like: a small set of opcodes with random operands
        for (std::uint32_t i = 0, n = 64 + rng.below(512); i < n; ++i) {
          static const unsigned char ops[] = {0x48, 0x89, 0x8B, 0xE8, 0xFF, 0x15,
                                              0x83, 0xC4, 0x5D, 0xC3, 0x0F, 0x85};
          out.push_back(ops[rng.below(12)]);
          if (rng.below(3) == 0) out.push_back(static_cast<unsigned char>(rng.next()));
        }
        break;
      default:  // noise
        for (std::uint32_t i = 0, n = 64 + rng.below(1024); i < n; ++i)
          out.push_back(static_cast<unsigned char>(rng.next()));
        break;
    }
  }
  // Segments can run past size; the reserve leaves room for that, and resize trims the last
  // segment.
  out.resize(size);
  return out;
}

bytes_t repetitive_bytes(std::size_t size, std::uint64_t seed) {
  sample_rng rng(seed);
  // The stretch comes from a different seed than this function's own rng.
  const bytes_t stretch = log_text(2000, seed + 1);
  bytes_t out;
  out.reserve(size + 8192);
  while (out.size() < size) {
    const std::size_t at = out.size();
    out.insert(out.end(), stretch.begin(), stretch.end());
    // Flips bit 5 of one byte inside the copy just appended (the stretch is exactly 2000 bytes),
    // so copies differ in scattered single bytes.
    if (rng.below(4) == 0) out[at + rng.below(2000)] ^= 0x20;
    if (rng.below(8) == 0) {
      const auto value = static_cast<unsigned char>(rng.next());
      out.insert(out.end(), 1 + rng.below(5000), value);
    }
  }
  out.resize(size);
  return out;
}

bytes_t counter_bytes(std::size_t size) {
  bytes_t out(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t n = i / 2;
    // Even bytes hold the high byte and odd bytes the low byte of i / 2: bytes 514 and 515 are
    // both 0x01 for counter value 257, and the counter wraps after 131072 bytes.
    out[i] = static_cast<unsigned char>(i % 2 == 0 ? (n >> 8) & 0xFF : n & 0xFF);
  }
  return out;
}

bytes_t unmatchable_bytes(std::size_t size, std::uint64_t seed) {
  sample_rng rng(seed);
  // One flag for each possible three-byte sequence, 2^24 in all.
  std::vector<bool> seen(std::size_t{1} << 24);
  bytes_t out;
  out.reserve(size);
  while (out.size() < size) {
    const auto b = static_cast<unsigned char>(rng.next() >> 56);
    // The first two bytes are kept as drawn; every later byte is drawn again until it completes a
    // three-byte sequence not seen before, so no sequence appears twice.
    if (out.size() >= 2) {
      const std::size_t n = out.size();
      const std::size_t trigram = (std::size_t{out[n - 2]} << 16) | (std::size_t{out[n - 1]} << 8) | b;
      if (seen[trigram]) continue;
      seen[trigram] = true;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace deflate_test
