#include "upload/paths.h"

#include <stdexcept>

#include "platform/file.h"
#include "platform/module.h"
#include "platform/path_rules.h"
#include "platform/text.h"

namespace upload {

std::wstring module_folder() { return platform::executable_folder(); }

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

std::vector<unsigned char> read_file_bytes(const std::wstring& path, std::size_t spare_capacity) {
  platform::file_t file = platform::open_for_read_share_all(path);
  if (!file.valid()) throw std::runtime_error("open file error " + platform::to_ansi(path));
  std::int64_t size = platform::file_size(file.get());
  std::vector<unsigned char> bytes;
  if (size <= 0) return bytes;
  bytes.reserve(static_cast<std::size_t>(size) + spare_capacity);
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t want = bytes.size() - done;
    if (want > 0x40000000) want = 0x40000000;
    std::uint32_t got = 0;
    if (!platform::read_file(file.get(), bytes.data() + done, static_cast<std::uint32_t>(want), &got) || got == 0) {
      break;
    }
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace upload
