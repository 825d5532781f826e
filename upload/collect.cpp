#include "upload/collect.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/final_path.h"
#include "platform/folder.h"
#include "platform/memory.h"
#include "platform/path_rules.h"
#include "upload/paths.h"

namespace upload {
namespace {

// The attributes that mark an ordinary file: read-only, hidden, system, archive, normal, temporary, sparse,
// compressed, offline, not content-indexed, encrypted. A FIFO or a device on Linux carries none of them.
constexpr std::uint32_t ordinary_file_attributes = 0x7BA7;

// The allocator reuses a freed file buffer for a smaller one, but may place a larger one beside it and keep
// the freed one resident (glibc does once the first large free has raised its mapping threshold). So before
// a file larger than every earlier one is read, and only then, freed memory is handed back to the system;
// below a megabyte that would cost more than it saves.
constexpr std::uint64_t large_buffer = 1 << 20;
std::uint64_t largest_read = 0;

const char* const attributes_failure = "last_write_time(p): invalid argument: operation not permitted";

std::wstring extension_of(const std::wstring& name) {
  if (name == L"." || name == L"..") return std::wstring();
  std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// What one walk keeps while it descends. tree is the final path of the folder being collected (log or dump,
// which may themselves be links to anywhere): a link inside it is followed only to a folder or file that lies
// inside that tree too. inside holds the real folders from the top down to the folder being listed: a link
// back to one of them is listed as a folder entry but not entered again, so a link loop cannot make the walk
// repeat itself forever.
struct walk_state_t {
  std::wstring tree;
  std::vector<platform::folder_identity_t> inside;
};

bool inside_tree(const std::wstring& path, const walk_state_t& state) {
  std::wstring where;
  if (platform::final_path_of(path, &where)) return platform::final_path_inside(where, state.tree);
  return !platform::is_link(path);  // the system cannot tell: a plain sub-folder lies inside
}

void add_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path,
              std::uint64_t size, const std::wstring& tree);

void walk(zip_handle_t*& handle, std::int64_t now, const std::wstring& base, const std::wstring& relative,
          const std::wstring& suffix, walk_state_t& state) {
  const std::wstring folder = join_path(base, relative);
  std::vector<std::wstring> names;
  platform::list_folder(folder, &names);  // a folder that cannot be listed is empty

  for (const std::wstring& name : names) {
    const std::wstring path = join_path(folder, name);
    platform::path_attributes_t attributes;
    bool known = platform::path_attributes(path, &attributes);
    if (known && (attributes.attributes & platform::attribute_directory)) {
      if (!inside_tree(path, state)) continue;  // a link out of the tree: skipped like a file not chosen
      zip_add(handle, entry_name_part(name), nullptr, 0, ZIP_SOURCE_FOLDER);
      platform::folder_identity_t identity;
      bool identified = platform::folder_identity(path, &identity);
      auto& inside = state.inside;
      if (identified && std::find(inside.begin(), inside.end(), identity) != inside.end()) continue;
      if (identified) inside.push_back(identity);
      walk(handle, now, folder, name, suffix, state);
      if (identified) inside.pop_back();
      continue;
    }
    const std::wstring extension = extension_of(name);
    if (!known) throw std::runtime_error(attributes_failure);
    const std::int64_t age = now - attributes.last_write;
    const bool regular = (attributes.attributes & ordinary_file_attributes) != 0;
    // The size the walk has just read serves the size check as well: one query of the file, not two.
    if (regular && age < age_limit && extension == suffix && attributes.size <= size_limit)
      add_file(handle, relative, path, attributes.size, state.tree);
  }
}

// The last component of a path, cut at the system's separators only: on Linux a backslash belongs to the
// name.
std::wstring own_name(const std::wstring& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::starts_with_separator(path[cut - 1])) --cut;
  return path.substr(cut);
}

// Reads a file whose size was checked and adds it, when it lies inside tree.
void add_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path,
              std::uint64_t size, const std::wstring& tree) {
  if (handle == nullptr) return;
  if (size >= large_buffer && size > largest_read) {
    largest_read = size;
    platform::release_free_memory();
  }
  std::vector<unsigned char> bytes;
  if (!read_file_bytes_inside(path, tree, &bytes)) return;  // a link out of the tree
  if (bytes.size() > size_limit) return;                    // it grew meanwhile
  zip_add(handle, join_path(entry_name_part(relative), entry_name_part(own_name(path))), bytes.data(),
          static_cast<std::uint32_t>(bytes.size()), ZIP_SOURCE_MEMORY);
}

}  // namespace

std::wstring entry_name_part(const std::wstring& name) {
  std::wstring part = name;
  for (wchar_t& c : part) {
    if (c == L'\\') c = L'_';
  }
  return part;
}

void collect_folder(zip_handle_t*& handle, std::int64_t now, const std::wstring& base,
                    const std::wstring& relative, const std::wstring& suffix) {
  walk_state_t state;
  const std::wstring top_folder = join_path(base, relative);
  platform::final_path_of(top_folder, &state.tree);  // none: the folder is missing, and nothing is listed
  platform::folder_identity_t top;
  if (platform::folder_identity(top_folder, &top)) state.inside.push_back(top);
  walk(handle, now, base, relative, suffix, state);
}

void collect_file(zip_handle_t*& handle, const std::wstring& relative, const std::wstring& path,
                  const std::wstring& tree) {
  if (handle == nullptr) return;
  // A file over the limit is left out before it is read: a dump of many gigabytes must not exhaust memory.
  platform::path_attributes_t attributes;
  if (platform::path_attributes(path, &attributes) && attributes.size > size_limit) return;
  add_file(handle, relative, path, attributes.size, tree);
}

}  // namespace upload
