// On Linux the tool's 8-bit text is UTF-8; names that were not valid UTF-8 come back as their own bytes.
#include "platform/text.h"

namespace platform {

std::string to_ansi(const std::wstring& text) {
  return to_native(text);
}

std::string argument_bytes(const std::wstring& text) {
  return to_native(text);
}

}  // namespace platform
