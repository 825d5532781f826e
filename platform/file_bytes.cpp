// read_file_bytes of file.h, the same on both systems over the file calls.
#include <algorithm>

#include "platform/file.h"

namespace platform {

bool read_file_bytes(const std::wstring& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  file_t file = open_for_read_share_all(path);
  if (!file.valid()) return false;
  const std::int64_t size = file_size(file.get());
  if (size <= 0) return true;
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    // A read call takes a 32-bit count: the file goes in pieces of at most 1 GiB.
    const std::size_t want = std::min<std::size_t>(bytes->size() - done, 0x40000000);
    std::uint32_t got = 0;
    if (!read_file(file.get(), bytes->data() + done, static_cast<std::uint32_t>(want), &got) || got == 0)
      break;
    done += got;
  }
  bytes->resize(done);
  return true;
}

}  // namespace platform
