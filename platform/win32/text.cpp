// 8-bit text on Windows: the thread's ANSI code page.
#include "platform/text.h"

#include <windows.h>

namespace platform {

std::string to_ansi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call, with no output buffer, only measures the byte count; a failed measure gives an
  // empty string, as empty input does.
  int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// Lone surrogates become '?' before the UTF-8 conversion, while a valid high-low pair is kept:
// L"a\xD800b" gives "a?b".
std::string argument_bytes(const std::wstring& text) {
  std::wstring paired = text;
  for (std::size_t i = 0; i < paired.size(); ++i) {
    const wchar_t c = paired[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < paired.size() && paired[i + 1] >= 0xDC00 && paired[i + 1] <= 0xDFFF) {
      ++i;  // a pair: one character
    } else if (high || low) {
      paired[i] = L'?';
    }
  }
  return to_utf8(paired);
}

}  // namespace platform
