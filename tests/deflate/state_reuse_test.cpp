// One state compresses entry after entry; each stream must be byte for byte the one a state never used before
// gives. The entries are chosen to find a leftover of an earlier stream: a long one that slides the window
// (its heads must all go), lengths on both sides of where the heads stop being cleared one by one, an entry
// that is the start of the one before (old window bytes beyond the input then continue it exactly), empty
// and tiny ones, greedy and lazy levels, and a bad level (its error must not outlive its entry).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/deflate/support/compress_run.h"
#include "zip/deflate/deflate.h"

namespace deflate_test {
namespace {

struct entry_t {
  std::string what;
  int level;
  bytes_t bytes;
};

bytes_t first_bytes(const bytes_t& b, std::size_t n) {
  return bytes_t(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<entry_t> entries() {
  const bytes_t text = log_text(200000, 31);
  const bytes_t repeat = repetitive_bytes(70000, 32);
  return {
      {"log text 200000, slides the window", 8, text},
      {"its first 1001 bytes", 8, first_bytes(text, 1001)},
      {"its first 8190 bytes", 8, first_bytes(text, 8190)},
      {"its first 8194 bytes", 8, first_bytes(text, 8194)},
      {"empty", 8, {}},
      {"one byte", 8, {'x'}},
      {"three bytes", 8, {'a', 'b', 'a'}},
      {"repetitive 70000 at level 1", 1, repeat},
      {"repetitive 5000 at level 1", 1, first_bytes(repeat, 5000)},
      {"binary 65536", 8, binary_data(65536, 33)},
      {"binary 3000 at level 4", 4, binary_data(3000, 34)},
      {"random 20000", 8, random_bytes(20000, 35)},
      {"log text 700 at level 6", 6, log_text(700, 36)},
      {"log text 1200 at bad level 9", 9, log_text(1200, 37)},
      {"counter 4096", 8, counter_bytes(4096)},
  };
}

TEST(state_reuse_test, EveryStreamIsTheOneOfANewState) {
  const std::vector<entry_t> all = entries();
  std::vector<run_result_t> fresh;
  for (const entry_t& e : all) fresh.push_back(compress(e.bytes, at_level(e.level)));

  std::vector<std::size_t> forward, backward, mixed;
  for (std::size_t i = 0; i < all.size(); ++i) {
    forward.push_back(i);
    backward.push_back(all.size() - 1 - i);
  }
  // Every entry twice, each one after a different predecessor.
  for (std::size_t i = 0; i < 2 * all.size(); ++i) mixed.push_back((i * 7 + 3) % all.size());
  const std::vector<std::pair<const char*, std::vector<std::size_t>>> orders = {
      {"forward", forward}, {"backward", backward}, {"mixed", mixed}};

  for (const auto& [order_name, order] : orders) {
    auto state = deflater::deflate_new();
    for (std::size_t i : order) {
      SCOPED_TRACE(std::string(order_name) + ": " + all[i].what);
      run_options_t options = at_level(all[i].level);
      options.state = state.get();
      const run_result_t again = compress(all[i].bytes, options);
      EXPECT_TRUE(again.stream == fresh[i].stream);
      EXPECT_EQ(again.returned, fresh[i].returned);
      if (fresh[i].error_text == nullptr) {
        EXPECT_EQ(again.error_text, nullptr);
      } else {
        EXPECT_STREQ(again.error_text, fresh[i].error_text);
      }
    }
  }
}

}  // namespace
}  // namespace deflate_test
