// The collection walk: what goes into the archive.
#pragma once

#include <cstdint>
#include <string>

#include "zip/zip.h"

namespace upload {

inline constexpr std::int64_t age_limit = 1728000000000LL;  // 48 hours in 100-ns ticks
inline constexpr std::uint64_t size_limit = 10485760;        // 10 MiB

// Adds to the archive a folder entry for every sub-folder and every regular file younger than age_limit
// before now, with exactly the wanted suffix and at most size_limit bytes. Entry names have at most two
// components: the folder that directly holds the entry, and its own name. A folder that cannot be listed
// counts as empty. Throws when an entry's attributes cannot be read or a chosen file cannot be opened.
void collect_folder(zip_handle_t*& handle, std::int64_t now, const std::wstring& base, const std::wstring& relative,
                    const std::wstring& suffix);

// Reads one chosen file and adds it as a memory entry under relative + its own name. Nothing happens when the
// archive was not created.
void collect_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path);

}  // namespace upload
