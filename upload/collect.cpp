#include "upload/collect.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "platform/attributes.h"
#include "platform/file.h"
#include "platform/final_path.h"
#include "platform/folder.h"
#include "platform/held_folder.h"
#include "platform/path_rules.h"
#include "upload/paths.h"

namespace upload {
namespace {

// The attributes that mark an ordinary file. A FIFO or a device on Linux carries none of them.
constexpr std::uint32_t ordinary_file_attributes =
    platform::attribute_readonly | platform::attribute_hidden | platform::attribute_system |
    platform::attribute_archive | platform::attribute_normal | platform::attribute_temporary |
    platform::attribute_sparse_file | platform::attribute_compressed | platform::attribute_offline |
    platform::attribute_not_content_indexed | platform::attribute_encrypted;
static_assert(ordinary_file_attributes == 0x7BA7);

// A chosen file that fits a block of this size is read into it and added as a memory block; a larger one is
// added from its open handle, read piece by piece while it is compressed, so that the walk never holds a
// whole file. Either way the file is read once, from its start: nothing is read twice or sought back.
constexpr std::uint32_t first_block_size = 65536;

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

// Whether the sub-folder name of folder, held as sub (or not held), lies inside the tree. A plain sub-folder
// does, by how it was reached: only a link needs the place it leads to, asked of the folder it opened, never
// of the whole path again.
bool inside_tree(const platform::held_folder_t& folder, const std::wstring& name, const std::wstring& path,
                 const platform::held_folder_t* sub, const walk_state_t& state) {
  if (!platform::entry_is_link(folder, name, path)) return true;
  std::wstring where;
  return sub != nullptr && platform::held_folder_final_path(*sub, &where) &&
         platform::final_path_inside(where, state.tree);
}

// A folder the walk found but whose path is too long, or that lies too deep, for the system to reach: the
// walk ends as it does for a chosen file that cannot be opened, instead of leaving the folder's files out
// unsaid.
[[noreturn]] void throw_unreachable(const std::wstring& path) {
  throw std::runtime_error("open file error " + path_text(path));
}

void add_file(zip::writer_t& writer, const std::wstring& relative, platform::held_folder_t& folder,
              const std::wstring& name, const std::wstring& path, const std::wstring& tree);

// Walks the folder base joined with relative, already held as held (not held: it cannot be listed).
void walk(zip::writer_t& writer, platform::ticks_since_1970_t now, const std::wstring& base,
          const std::wstring& relative, const std::wstring& suffix, walk_state_t& state,
          platform::held_folder_t& held) {
  const std::wstring folder = join_path(base, relative);
  // Its entries are looked up relative to the held folder on Linux.
  std::vector<std::wstring> names;
  bool too_long = false;
  if (!platform::list_folder(held, &names, &too_long) && too_long) throw_unreachable(folder);  // else empty

  for (const std::wstring& name : names) {
    const std::wstring path = join_path(folder, name);
    platform::path_attributes_t attributes;
    bool known = platform::entry_attributes(held, name, path, &attributes);
    if (known && (attributes.attributes & platform::attribute_directory)) {
      platform::held_folder_t sub;
      const bool sub_held = platform::hold_subfolder(held, name, path, &sub, &too_long);
      if (!sub_held && too_long) throw_unreachable(path);
      if (!inside_tree(held, name, path, sub_held ? &sub : nullptr, state)) continue;  // skipped, as a file
      writer.add_folder(entry_name_part(name));
      platform::folder_identity_t identity;
      bool identified = sub_held && platform::held_folder_identity(sub, &identity);
      auto& inside = state.inside;
      if (identified && std::find(inside.begin(), inside.end(), identity) != inside.end()) continue;
      if (identified) inside.push_back(identity);
      walk(writer, now, folder, name, suffix, state, sub);
      if (identified) inside.pop_back();
      continue;
    }
    const std::wstring extension = extension_of(name);
    if (!known) throw std::runtime_error(attributes_failure);
    const std::int64_t age = now - attributes.last_write;
    const bool regular = (attributes.attributes & ordinary_file_attributes) != 0;
    // The size the walk has just read serves the size check as well: one query of the file, not two.
    if (regular && age < age_limit && extension == suffix && attributes.size <= size_limit)
      add_file(writer, relative, held, name, path, state.tree);
  }
}

// The last component of a path, cut at the system's separators only: on Linux a backslash belongs to the
// name.
std::wstring own_name(const std::wstring& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::starts_with_separator(path[cut - 1])) --cut;
  return path.substr(cut);
}

// Reads up to count bytes into buffer and stores how many in done, short only at the end of the file; false
// when a read fails, whatever it read before.
bool read_block(const platform::file_t& file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) {
  *done = 0;
  while (*done < count) {
    std::uint32_t got = 0;
    if (!platform::read_file(file.get(), buffer + *done, count - *done, &got)) return false;
    if (got == 0) break;
    *done += got;
  }
  return true;
}

// Adds a file whose size was checked, the entry name of folder, when it lies inside tree. The entry holds the
// bytes read from the start up to the size the open file had, or up to its end when it shrank meanwhile; a
// file that is empty, or has grown past the limit by the time it is opened, is left out (as is one of up to a
// block that is emptied before it is read).
void add_file(zip::writer_t& writer, const std::wstring& relative, platform::held_folder_t& folder,
              const std::wstring& name, const std::wstring& path, const std::wstring& tree) {
  if (!writer.valid()) return;
  platform::file_t file;
  std::int64_t size = -1;                                                 // as the open file has it
  if (!open_file_inside(folder, name, path, tree, &file, &size)) return;  // a link out of the tree
  if (size <= 0) return;
  if (static_cast<std::uint64_t>(size) > size_limit) return;  // it grew meanwhile
  const std::wstring entry = join_path(entry_name_part(relative), entry_name_part(name));
  const auto want = static_cast<std::uint32_t>(size);

  if (want > first_block_size) {
    // From the open file's start, where it stands after the open, to its size or its end.
    writer.add_open_file(entry, file.get(), want);
    return;
  }
  std::array<unsigned char, first_block_size> block;
  std::uint32_t first = 0;
  // A read that fails leaves the file out, as the writer does with a larger one: never its front alone.
  if (!read_block(file, block.data(), want, &first)) return;
  if (first == 0) return;  // emptied meanwhile: nothing to add
  writer.add_bytes(entry, block.data(), first);
}

}  // namespace

std::wstring entry_name_part(const std::wstring& name) {
  std::wstring part = name;
  for (wchar_t& c : part) {
    if (c == L'\\') c = L'_';
  }
  return part;
}

void collect_folder(zip::writer_t& writer, platform::ticks_since_1970_t now, const std::wstring& base,
                    const std::wstring& relative, const std::wstring& suffix) {
  walk_state_t state;
  const std::wstring top_folder = join_path(base, relative);
  platform::final_path_of(top_folder, &state.tree);  // none: the folder is missing, and nothing is listed
  platform::held_folder_t held;
  platform::hold_folder(top_folder, &held);  // not held: not listed, and the walk adds nothing
  platform::folder_identity_t top;
  if (platform::held_folder_identity(held, &top)) state.inside.push_back(top);
  walk(writer, now, base, relative, suffix, state, held);
}

void collect_file(zip::writer_t& writer, const std::wstring& relative, const std::wstring& path,
                  const std::wstring& tree) {
  if (!writer.valid()) return;
  // A file over the limit is left out before it is read: a dump of many gigabytes must not exhaust memory.
  platform::path_attributes_t attributes;
  if (platform::path_attributes(path, &attributes) && attributes.size > size_limit) return;
  const std::wstring name = own_name(path);
  const std::wstring parent = path.substr(0, path.size() - name.size());
  platform::held_folder_t folder;
  platform::hold_folder(parent.empty() ? L"." : parent, &folder);  // not held: the open fails and says so
  add_file(writer, relative, folder, name, path, tree);
}

}  // namespace upload
