// Text conversion between wide strings (UTF-16 on Windows, UTF-32 on Linux) and 8-bit text.
#pragma once

#include <string>

namespace platform {

// Wide text to the 8-bit text that leaves the tool: the thread's ANSI code page on Windows (characters the
// code page lacks become its default character), UTF-8 on Linux.
std::string to_ansi(const std::wstring& text);

// UTF-8 bytes of wide text, for percent-encoding. A lone UTF-16 surrogate becomes U+FFFD.
std::string to_utf8(const std::wstring& text);

// The bytes of a command-line argument as the caller passed them, for the query of the upload URL. On Linux
// the argument's own bytes (to_native: a byte that was not valid UTF-8 is that byte again). On Windows the
// arguments are UTF-16: their UTF-8 bytes, where an unpaired surrogate becomes '?', as the ANSI conversion of
// the upload name (to_ansi) writes it.
std::string argument_bytes(const std::wstring& text);

// 8-bit names and arguments of the system to wide text: UTF-8 on Linux, where a byte that is not part of
// valid UTF-8 is kept as the code point U+DC00 + byte, so that every file name converts back unchanged
// (to_native, to_ansi). On Windows the input is taken as UTF-8.
std::wstring from_native(const std::string& text);
std::string to_native(const std::wstring& text);

}  // namespace platform
