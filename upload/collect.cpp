#include "upload/collect.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/folder.h"
#include "upload/paths.h"

namespace upload {
namespace {

// The attributes that mark an ordinary file: read-only, hidden, system, archive, normal, temporary, sparse,
// compressed, offline, not content-indexed, encrypted. A FIFO or a device on Linux carries none of them.
constexpr std::uint32_t ordinary_file_attributes = 0x7BA7;

const char* const attributes_failure = "last_write_time(p): invalid argument: operation not permitted";

std::wstring extension_of(const std::wstring& name) {
  if (name == L"." || name == L"..") return std::wstring();
  std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

void add_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path);

// The real folders from the top of the walk down to the folder being listed. A link back to one of them is
// listed as a folder entry but not entered again, so a link loop cannot make the walk repeat itself forever.
using walk_path_t = std::vector<platform::folder_identity_t>;

void walk(zip_handle_t*& handle, std::int64_t now, const std::wstring& base, const std::wstring& relative,
          const std::wstring& suffix, walk_path_t& inside) {
  const std::wstring folder = join_path(base, relative);
  std::vector<std::wstring> names;
  platform::list_folder(folder, &names);  // a folder that cannot be listed is empty

  for (const std::wstring& name : names) {
    const std::wstring path = join_path(folder, name);
    platform::path_attributes_t attributes;
    bool known = platform::path_attributes(path, &attributes);
    if (known && (attributes.attributes & platform::attribute_directory)) {
      zip_add(handle, name, nullptr, 0, ZIP_SOURCE_FOLDER);
      platform::folder_identity_t identity;
      bool identified = platform::folder_identity(path, &identity);
      if (identified && std::find(inside.begin(), inside.end(), identity) != inside.end()) continue;
      if (identified) inside.push_back(identity);
      walk(handle, now, folder, name, suffix, inside);
      if (identified) inside.pop_back();
      continue;
    }
    const std::wstring extension = extension_of(name);
    if (!known) throw std::runtime_error(attributes_failure);
    const std::int64_t age = now - attributes.last_write;
    const bool regular = (attributes.attributes & ordinary_file_attributes) != 0;
    // The size the walk has just read serves the size check as well: one query of the file, not two.
    if (regular && age < age_limit && extension == suffix && attributes.size <= size_limit)
      add_file(handle, relative, path);
  }
}

std::wstring own_name(const std::wstring& path) {
  std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Reads a file whose size was checked and adds it.
void add_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path) {
  if (handle == nullptr) return;
  std::vector<unsigned char> bytes = read_file_bytes(path);
  if (bytes.size() > size_limit) return;  // it grew meanwhile
  zip_add(handle, join_path(relative, own_name(path)), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
          ZIP_SOURCE_MEMORY);
}

}  // namespace

void collect_folder(zip_handle_t*& handle, std::int64_t now, const std::wstring& base, const std::wstring& relative,
                    const std::wstring& suffix) {
  walk_path_t inside;
  platform::folder_identity_t top;
  if (platform::folder_identity(join_path(base, relative), &top)) inside.push_back(top);
  walk(handle, now, base, relative, suffix, inside);
}

void collect_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path) {
  if (handle == nullptr) return;
  // A file over the limit is left out before it is read: a dump of many gigabytes must not exhaust memory.
  platform::path_attributes_t attributes;
  if (platform::path_attributes(path, &attributes) && attributes.size > size_limit) return;
  add_file(handle, relative, path);
}

}  // namespace upload
