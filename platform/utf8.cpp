// UTF-8 conversions shared by both systems. Wide text is UTF-16 where wchar_t has 16 bits and UTF-32 where it
// has 32. On Linux, file names may hold bytes that are not valid UTF-8; such a byte b is carried as the lone
// code point U+DC00 + b (never produced by valid UTF-8, which cannot encode surrogates) and written back as
// b.
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t escape_base = 0xDC00;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_wide(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(cp);
}

// Walks wide text code point by code point; escaped bytes are handed over as is when keep_escapes is set.
template <typename Sink>
void for_each_code_point(const std::wstring& text, bool keep_escapes, Sink sink) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          sink(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), false);
          ++i;
          continue;
        }
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      bool escaped = keep_escapes && c >= escape_base + 0x80 && c <= escape_base + 0xFF;
      sink(escaped ? c - escape_base : replacement, escaped);
      continue;
    }
    if (c > 0x10FFFF) c = replacement;
    sink(c, false);
  }
}

std::string encode(const std::wstring& text, bool keep_escapes) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, keep_escapes, [&](char32_t cp, bool raw_byte) {
    if (raw_byte) {
      out += static_cast<char>(cp);
    } else {
      append_utf8(out, cp);
    }
  });
  return out;
}

}  // namespace

std::string to_utf8(const std::wstring& text) {
  return encode(text, false);
}

std::string to_native(const std::wstring& text) {
  return encode(text, true);
}

std::wstring from_native(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      append_wide(out, cp);
      i += len;
    } else {
      out += static_cast<wchar_t>(escape_base + b);
      ++i;
    }
  }
  return out;
}

}  // namespace platform
