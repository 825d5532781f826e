// How the system spells paths: the separator, and which characters end a path part so that nothing needs to
// be put between it and the next one.
#pragma once

namespace platform {

#ifdef _WIN32
inline constexpr wchar_t path_separator = L'\\';
// Forward slashes written in our own texts become backslashes.
inline constexpr bool converts_forward_slashes = true;
inline bool ends_path_part(wchar_t c) {
  return c == L'\\' || c == L'/' || c == L':';
}
inline bool starts_with_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}
#else
inline constexpr wchar_t path_separator = L'/';
inline constexpr bool converts_forward_slashes = false;
inline bool ends_path_part(wchar_t c) {
  return c == L'/';
}
inline bool starts_with_separator(wchar_t c) {
  return c == L'/';
}
#endif

}  // namespace platform
