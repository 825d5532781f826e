// Temporary folders and small file helpers for the run's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
class temp_folder_t {
 public:
  temp_folder_t() {
    std::random_device seed;
    path_ =
        fs::temp_directory_path() / ("log_upload_test_" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~temp_folder_t() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a file's last-write time to the given age before now.
inline void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The path as the wide string the tool's functions take.
inline std::wstring wide(const fs::path& path) {
  return path.wstring();
}
