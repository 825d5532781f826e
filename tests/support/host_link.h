// Symbolic links for the tests, on both builds. Wine 8 cannot make a link through CreateSymbolicLinkW (it
// reports success and makes none), but it shows links of the host file system: a link to a folder as a folder
// with the reparse point attribute, a link to a file as a plain file, a dangling link as no file at all.
// Under Wine the link is therefore made on the host, by ln. A folder that holds links is a temp_folder_t
// made with contents_t::links (tests/support/temp_folder.h).
#pragma once

#include <filesystem>

namespace test_support {

// Makes link, pointing at target (which need not exist). False when links cannot be made here.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace test_support
