/*
 * Checks a string character by character against a fixed template, where '9' accepts any ASCII
 * digit and every other character must match exactly.
 */
#include "tests/support/time_stamp.h"

namespace test_support {

bool is_time_stamp(const std::string& text) {
  static const char pattern[] = "9999-99-99 99:99:99";  // '9' stands for any digit
  if (text.size() != sizeof pattern - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool fits = pattern[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
    if (!fits) return false;
  }
  return true;
}

}  // namespace test_support
