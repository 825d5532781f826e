// The attribute bits a Linux file reports, derived from its mode; the one mapping behind path_attributes
// (folder.h) and file_information (file.h). A regular file shows the archive bit, a folder the directory bit,
// either with read-only when its owner may not write it. Anything else (a FIFO, a socket, a device) shows no
// attribute at all: it is no ordinary file, and a walk that asks for one must pass it by.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/attributes.h"

namespace platform {

inline std::uint32_t attributes_of_mode(mode_t mode) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(mode)) {
    attributes = attribute_directory;
  } else if (S_ISREG(mode)) {
    attributes = attribute_archive;
  }
  if (attributes != 0 && !(mode & S_IWUSR)) attributes |= attribute_readonly;
  return attributes;
}

}  // namespace platform
