// Symbolic links for the tests, on both builds. Wine 8 cannot make a link through CreateSymbolicLinkW (it
// reports success and makes none), but it shows links of the host file system: a link to a folder as a folder
// with the reparse point attribute, a link to a file as a plain file, a dangling link as no file at all.
// Under Wine the link is therefore made on the host, by ln.
#pragma once

#include <filesystem>

namespace test_support {

// Makes link, pointing at target (which need not exist). False when links cannot be made here.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes a folder with everything in it, links included. Under Wine this happens on the host: Wine's own
// removal cannot see a dangling link (the folder then never empties) and deletes a link's target instead
// of the link.
void remove_tree(const std::filesystem::path& folder);

// A fresh temporary folder for links, removed with remove_tree at the end of the test.
class link_folder_t {
 public:
  link_folder_t();
  ~link_folder_t() { remove_tree(path_); }
  link_folder_t(const link_folder_t&) = delete;
  link_folder_t& operator=(const link_folder_t&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
