// The containment test of final_path.h, the same on both systems but for the separator.
#include "platform/final_path.h"

#include "platform/path_rules.h"

namespace platform {

bool final_path_inside(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  // A root ("/", or a drive's \\?\C:\) already ends in the separator.
  return folder.back() == path_separator || path[folder.size()] == path_separator;
}

}  // namespace platform
