#include "tools/log_receiver/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdint>

namespace receiver {
namespace {

std::atomic<int> configured{default_code_page};

const char replacement[] = "\xEF\xBF\xBD";

std::string iconv_name(int code_page) {
  return "CP" + std::to_string(code_page);
}

}  // namespace

bool valid_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = value << 6 | (p[i + k] & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::string decode_code_page(const std::string& text, int code_page, std::string& error) {
  iconv_t cd = ::iconv_open("UTF-8", iconv_name(code_page).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = "the system's converter (iconv) does not know code page " + std::to_string(code_page);
    return {};
  }
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte this code page does not map; EINVAL: a character cut by the end. Either way one
    // byte becomes U+FFFD and decoding goes on after it.
    out += replacement;
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

bool set_pc_code_page(int code_page, std::string& error) {
  iconv_t cd = ::iconv_open("UTF-8", iconv_name(code_page).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = "the system's converter (iconv) does not know code page " + std::to_string(code_page);
    return false;
  }
  ::iconv_close(cd);
  configured = code_page;
  return true;
}

int pc_code_page() {
  return configured;
}

std::string pc_text(const std::string& text, bool cut) {
  if (valid_utf8(text)) return text;
  if (cut) {
    // Up to three bytes of a character begun at the end: UTF-8 with its last character cut off.
    for (std::size_t drop = 1; drop <= 3 && drop < text.size(); ++drop) {
      const unsigned char lead = static_cast<unsigned char>(text[text.size() - drop]);
      if ((lead & 0xC0) == 0x80) continue;
      if (lead >= 0xC2 && valid_utf8(text.substr(0, text.size() - drop)))
        return text.substr(0, text.size() - drop);
      break;
    }
  }
  std::string error;
  std::string out = decode_code_page(text, configured, error);
  if (!error.empty()) {
    // Not reached once the start has checked the code page; still never hands on bytes that are not UTF-8.
    out.clear();
    for (unsigned char c : text) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : replacement;
  }
  return out;
}

std::string content_disposition(const std::string& name, const std::string& fallback) {
  static const char hex[] = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (unsigned char c : name) {
    // attr-char of the extended notation: letters, digits and !#$&+-.^_`|~
    const bool attr = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
    if (attr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
    // The quoted fallback keeps printable ASCII but the quote and the backslash.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ascii += static_cast<char>(c);
  }
  if (ascii.empty() || ascii.size() != name.size()) {
    // A name that would lose characters gets the fallback, with the name's extension when it is plain
    // ASCII, so a client that reads only filename= still saves a usable file.
    ascii = fallback;
    const std::size_t dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    if (extension.size() > 1 && extension.size() <= 8 &&
        extension.find_first_not_of(".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0) ==
            std::string::npos)
      ascii += extension;
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace receiver
