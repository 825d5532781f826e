#pragma once

#include <map>
#include <string>
#include <vector>

namespace receiver_test {

// A temporary folder removed with everything in it when the object goes.
class scratch_dir_t {
 public:
  scratch_dir_t();
  ~scratch_dir_t();
  scratch_dir_t(const scratch_dir_t&) = delete;
  scratch_dir_t& operator=(const scratch_dir_t&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
