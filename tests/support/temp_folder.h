// A temporary folder for one test, and the removal of a tree that may hold links.
#pragma once

#include <filesystem>

namespace test_support {

// Removes a folder with everything in it, links included, never what a link leads to. Under Wine this
// happens on the host: Wine's own removal cannot see a dangling link (the folder then never empties) and
// deletes a link's target instead of the link.
void remove_tree(const std::filesystem::path& folder);

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes
// (after giving its owner all rights back, so a test may take them away). A folder that will hold links says
// so: it is removed with remove_tree, which under Wine costs a host process.
class temp_folder_t {
 public:
  enum class contents_t { plain, links };
  explicit temp_folder_t(contents_t contents = contents_t::plain);
  ~temp_folder_t();
  temp_folder_t(const temp_folder_t&) = delete;
  temp_folder_t& operator=(const temp_folder_t&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  contents_t contents_;
};

}  // namespace test_support
