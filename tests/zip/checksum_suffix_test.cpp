// CRC-32 against published check values, and the suffixes that make an entry stored.
#include <random>

#include "tests/zip/zip_fixture.h"
#include "zip/crc32.h"
#include "zip/zip_archive.h"

namespace zip_test {
namespace {

// Starts from 0, the CRC of no bytes, so each call gives the checksum of s alone rather than a
// continuation; the size is narrowed to 32 bits, which every string here fits.
std::uint32_t crc_text(const std::string& s) {
  return zip::crc32_update(0, reinterpret_cast<const unsigned char*>(s.data()),
                           static_cast<std::uint32_t>(s.size()));
}

TEST(crc32_test, KnownValuesAndAnySplit) {
  EXPECT_EQ(crc_text(""), 0u);
  EXPECT_EQ(crc_text("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc_text("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_text("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(crc_text(std::string(32, '\0')), 0x190A55ADu);

  // The one-call CRC of the whole buffer is the reference that the chained calls below must reach,
  // each call taking the previous result as its starting value.
  const bytes_t data = noise(100000, 5);
  const std::uint32_t whole = zip::crc32_update(0, data.data(), static_cast<std::uint32_t>(data.size()));
  std::mt19937 gen(1);
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < data.size();) {
    // gen() % 5000 draws 0 to 4999 and min clips the last piece to what is left, e.g. 300 bytes
    // left and a draw of 4000 gives 300, so the loop ends exactly at the buffer's end.
    const std::size_t piece = std::min<std::size_t>(gen() % 5000, data.size() - at);  // pieces of 0 too
    crc = zip::crc32_update(crc, data.data() + at, static_cast<std::uint32_t>(piece));
    at += piece;
  }
  EXPECT_EQ(crc, whole);
}

TEST(stored_suffix_test, SuffixTable) {
  struct row_t {
    const char* name;
    bool stored;
  };
  const row_t rows[] = {
      {"a.gz", true},       {"b.tgz", true},   {"C.ZIP", true},        {"x.Z", true},
      {"x.z", true},        {"old.zoo", true}, {"old.ARC", true},      {"old.lzh", true},
      {"old.arj", true},    {".zip", true},    {"S/deep/a.Gz", true},  {"a.zip.log", false},
      {"noext", false},     {"a.log", false},  {"dir.gz/file", false}, {"a.", false},
      {"file.gzip", false}, {".", false},      {"a.tgz ", false},      {"x", false},
      {"zip", false},       {".log", false},   {"a..gz", true},        {"b.dmp", false},
  };
  // The rows show the match uses only the part after the last dot of the last path part, in any
  // case: "S/deep/a.Gz" is stored, while "a.zip.log", "dir.gz/file" and "a.tgz " are not.
  for (const row_t& row : rows) EXPECT_EQ(zip::has_stored_suffix(row.name), row.stored) << row.name;
}

class method_choice_test : public scratch_test {};

TEST_F(method_choice_test, SuffixDecidesTheMethodAndTheFlags) {
  const bytes_t data = bytes_of(std::string(3000, 'z'));  // compresses well; stored all the same
  zip_handle_t* h = create();
  ASSERT_EQ(add_memory(h, L"x.gz", data), ZIP_OK);
  ASSERT_EQ(add_memory(h, L"x.LOG", data), ZIP_OK);
  ASSERT_EQ(add_memory(h, L"x.ZIP", data), ZIP_OK);
  // The central headers come back in add order here: x.gz, x.LOG, x.ZIP.
  const archive_layout_t a = close_and_read(h);
  ASSERT_EQ(a.central.size(), 3u);
  // Method 0 keeps the 3000 bytes as they are, so the compressed size equals the uncompressed one
  // even though they would compress well.
  EXPECT_EQ(a.central[0].method, 0);
  EXPECT_EQ(a.central[0].flags, 0);
  EXPECT_EQ(a.central[0].compressed, 3000u);
  // The .LOG entry is deflated, and 3000 repeats of one byte shrink below 100.
  EXPECT_EQ(a.central[1].method, 8);
  EXPECT_EQ(a.central[1].flags, 2);
  EXPECT_LT(a.central[1].compressed, 100u);
  // The upper-case .ZIP suffix selects stored as well.
  EXPECT_EQ(a.central[2].method, 0);
}

}  // namespace
}  // namespace zip_test
