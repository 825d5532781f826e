// Where a file or folder really lies: its path with every link, junction and mount point on the way resolved.
// The collection walk uses it to keep to its own tree when links inside it point elsewhere.
#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// The final path of what an open handle refers to (readlink of /proc/self/fd on Linux,
// GetFinalPathNameByHandleW on Windows). False when the system cannot tell.
bool final_path_of_handle(native_handle_t handle, std::wstring* out);

// The final path of an existing file or folder, links followed (realpath on Linux; on Windows the folder or
// file is opened with backup semantics and asked as above). False when it does not exist or cannot be opened.
bool final_path_of(const std::wstring& path, std::wstring* out);

// Whether the name itself is a symbolic link, junction or other reparse point (not followed). For the rare
// path whose final path the system cannot tell (Wine answers nothing past 260 characters): a name that is no
// link lies where its folder lies.
bool is_link(const std::wstring& path);

// Whether a final path is the folder's own final path or lies below it. Both must come from the calls above,
// which spell paths alike.
bool final_path_inside(const std::wstring& path, const std::wstring& folder);

}  // namespace platform
