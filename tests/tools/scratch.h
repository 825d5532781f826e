// Helpers of the receiver's tests: whole files, a program run, archives made by Python's zipfile. Their
// temporary folders are test_support::temp_folder_t (tests/support/temp_folder.h).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace receiver_test {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Runs a program with arguments (no shell) and returns its exit status, or -1 when it could not run.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// Builds a ZIP archive with Python's zipfile, so the archive comes from a writer nobody here wrote.
// Entries are written in name order; deflated unless stored is set. A non-empty comment goes into the end
// record. Returns the archive bytes.
std::string make_zip_with_python(const std::map<std::string, std::string>& entries, bool stored = false,
                                 const std::string& comment = "");

}  // namespace receiver_test
