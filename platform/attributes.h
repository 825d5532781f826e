// File attribute bits: the Win32 FILE_ATTRIBUTE_ values, which both systems report (the Linux side derives
// them from the file's mode: platform/posix/mode_attributes.h).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t attribute_readonly = 0x0001;
inline constexpr std::uint32_t attribute_hidden = 0x0002;
inline constexpr std::uint32_t attribute_system = 0x0004;
inline constexpr std::uint32_t attribute_directory = 0x0010;
inline constexpr std::uint32_t attribute_archive = 0x0020;
inline constexpr std::uint32_t attribute_normal = 0x0080;
inline constexpr std::uint32_t attribute_temporary = 0x0100;
inline constexpr std::uint32_t attribute_sparse_file = 0x0200;
inline constexpr std::uint32_t attribute_compressed = 0x0800;
inline constexpr std::uint32_t attribute_offline = 0x1000;
inline constexpr std::uint32_t attribute_not_content_indexed = 0x2000;
inline constexpr std::uint32_t attribute_encrypted = 0x4000;

}  // namespace platform
