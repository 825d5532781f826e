// Folders and paths: attributes, last-write times and identities as the collection walk needs them (the
// walk lists and opens through held_folder.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/ticks.h"

namespace platform {

// Attributes (attributes.h) and last-write time of a path, following links. On Linux a regular file reports
// the archive bit (and read-only when the owner may not write), a folder the directory bit, and anything else
// (a FIFO, a socket, a device) no attribute at all.
struct path_attributes_t {
  std::uint32_t attributes = 0;
  ticks_since_1970_t last_write;
  std::uint64_t size = 0;
};
bool path_attributes(const std::wstring& path, path_attributes_t* out);

// Identity of the real folder behind a path (links resolved), for telling when a walk comes back to a folder
// it is already inside.
struct folder_identity_t {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const folder_identity_t& o) const { return volume == o.volume && index == o.index; }
};
bool folder_identity(const std::wstring& path, folder_identity_t* out);

}  // namespace platform
