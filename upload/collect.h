// The collection walk: what goes into the archive.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ticks.h"
#include "zip/writer.h"

namespace upload {

inline constexpr std::int64_t age_limit = 1728000000000LL;  // 48 hours in 100-ns ticks
inline constexpr std::uint64_t size_limit = 10485760;       // 10 MiB

// Adds to the archive a folder entry for every sub-folder and every regular file younger than age_limit
// before now, with exactly the wanted suffix and at most size_limit bytes. Entry names have at most two
// components: the folder that directly holds the entry, and its own name. A folder that cannot be listed
// counts as empty. Links inside the folder (to files or folders) are followed only when they lead to a place
// inside the same folder's tree; one that leads out is skipped like a file that is not chosen. The folder
// itself may be a link to anywhere. Throws when an entry's attributes cannot be read or a chosen file cannot
// be opened.
void collect_folder(zip::writer_t& writer, platform::ticks_since_1970_t now, const std::wstring& base,
                    const std::wstring& relative, const std::wstring& suffix);

// Adds one chosen file under relative + its own name, recorded as a memory block of the bytes read. Nothing
// happens when the archive was not created, nor when the opened file does not lie inside tree (the final path
// of the walked folder): a link that leads out of the tree is not followed.
void collect_file(zip::writer_t& writer, const std::wstring& relative, const std::wstring& path,
                  const std::wstring& tree);

// A name from a folder listing as one part of an entry name. A backslash is an ordinary character of a Linux
// name but a separator in entry names, so each one becomes '_' ("x\\y.log" is stored as x_y.log, a folder
// "..\\up" as .._up/); Windows names cannot hold one.
std::wstring entry_name_part(const std::wstring& name);

}  // namespace upload
