#include "upload/paths.h"

#include <stdexcept>
#include <utility>

#include "platform/file.h"
#include "platform/final_path.h"
#include "platform/path_rules.h"
#include "platform/text.h"

namespace upload {

namespace {
std::wstring as_path(std::wstring text) {
  if (platform::converts_forward_slashes) {
    for (wchar_t& c : text) {
      if (c == L'/') c = platform::path_separator;
    }
  }
  return text;
}
}  // namespace

std::wstring join_path(const std::wstring& left_text, const std::wstring& right_text) {
  std::wstring left = as_path(left_text);
  std::wstring right = as_path(right_text);
  if (left.empty()) return right;
  if (right.empty()) return left;
  if (!platform::ends_path_part(left.back()) && !platform::starts_with_separator(right.front())) {
    left += platform::path_separator;
  }
  return left + right;
}

std::string path_text(const std::wstring& path) {
  std::string text = platform::to_ansi(path);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return text;
}

namespace {

[[noreturn]] void throw_open_error(const std::wstring& path) {
  throw std::runtime_error("open file error " + path_text(path));
}

}  // namespace

bool open_file_inside(platform::held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                      const std::wstring& tree, platform::file_t* file, std::int64_t* size) {
  // Asked of the open file, not of the name: what is read is what was checked, whatever the name leads to
  // by then.
  std::wstring where;
  bool told = false;
  platform::file_t opened = platform::open_entry_for_read(folder, name, path, size, &where, &told);
  if (!opened.valid()) throw_open_error(path);
  const bool inside = told ? platform::final_path_inside(where, tree)
                           : !platform::is_link(path);  // the system cannot tell: a plain file lies inside
  if (!inside) return false;
  *file = std::move(opened);
  return true;
}

}  // namespace upload
