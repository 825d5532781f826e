// Archives written here must be read by readers nobody here wrote: Python's zipfile (CRC-32 and content of
// every entry), unzip -t, 7-Zip's test and bsdtar (listing and extraction). A reader that is not installed
// fails the test.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/zip/zip_fixture.h"
#include "zip/zip_archive.h"

namespace zip_test {
namespace {

struct run_result_t {
  int status = -1;
  std::string output;
};

run_result_t run(const std::string& command) {
  run_result_t r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool installed(const std::string& program) {
  return run("command -v " + program).status == 0;
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

bytes_t random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  bytes_t out(count);
  for (auto& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

class readers_test : public scratch_test {
 protected:
  // Adds a memory entry and lays the same bytes out under expected/.
  void add(zip_handle_t* h, const std::string& name, const bytes_t& bytes) {
    const fs::path p = path("expected") / name;
    fs::create_directories(p.parent_path());
    write_all(p, bytes);
    ASSERT_EQ(add_memory(h, fs::path(name).wstring(), bytes), ZIP_OK) << name;
    names_.push_back(name);
  }
  void add_folder(zip_handle_t* h, const std::string& name) {
    fs::create_directories(path("expected") / name);
    ASSERT_EQ(zip_add(h, fs::path(name).wstring(), nullptr, 0, ZIP_SOURCE_FOLDER), ZIP_OK) << name;
    names_.push_back(name + "/");
  }
  void add_file(zip_handle_t* h, const std::string& name, const bytes_t& bytes) {
    const fs::path p = path("expected") / name;
    write_all(p, bytes);
    ASSERT_EQ(zip_add(h, fs::path(name).wstring(), p.wstring().c_str(), 0, ZIP_SOURCE_FILE), ZIP_OK) << name;
    names_.push_back(name);
  }

  // seven_zip false leaves 7-Zip out: it opens no archive that starts more than a few MiB into its file.
  void check_with_every_reader(const fs::path& archive, bool seven_zip = true) {
    std::string listing;
    for (const std::string& n : names_) listing += n + "\n";

    const char* source_dir = std::getenv("LOG_UPLOAD_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr);
    ASSERT_TRUE(installed("python3"));
    const fs::path script = fs::path(source_dir) / "tests" / "zip" / "check_archive.py";
    run_result_t py =
        run("python3 " + quoted(script) + " " + quoted(archive) + " " + quoted(path("expected")));
    EXPECT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, listing);

    ASSERT_TRUE(installed("unzip"));
    run_result_t uz = run("unzip -t " + quoted(archive));
    EXPECT_EQ(uz.status, 0) << uz.output;
    EXPECT_NE(uz.output.find("No errors detected"), std::string::npos) << uz.output;

    if (seven_zip) {
      const std::string seven = installed("7zz") ? "7zz" : "7z";
      ASSERT_TRUE(installed(seven)) << "neither 7zz nor 7z is installed";
      run_result_t sz = run(seven + " t " + quoted(archive));
      EXPECT_EQ(sz.status, 0) << sz.output;
      EXPECT_NE(sz.output.find("Everything is Ok"), std::string::npos) << sz.output;
      EXPECT_EQ(sz.output.find("WARNING"), std::string::npos) << sz.output;
    }

    ASSERT_TRUE(installed("bsdtar"));
    run_result_t list = run("bsdtar -tf " + quoted(archive));
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output, listing);
    fs::create_directories(path("bsdtar_out"));
    run_result_t extract = run("bsdtar -xf " + quoted(archive) + " -C " + quoted(path("bsdtar_out")));
    EXPECT_EQ(extract.status, 0) << extract.output;
    run_result_t diff = run("diff -r " + quoted(path("expected")) + " " + quoted(path("bsdtar_out")));
    EXPECT_EQ(diff.status, 0) << diff.output;
  }

  std::vector<std::string> names_;
};

TEST_F(readers_test, MixedArchivePassesEveryReader) {
  std::string log_text;
  for (int i = 0; i < 12000; ++i) {
    log_text += "2024-05-06 07:08:" + std::to_string(10 + i % 50) + " [worker " + std::to_string(i % 13) +
                "] request " + std::to_string(i * 7919 % 100003) + " served\n";
  }
  fs::create_directories(path("expected"));
  zip_handle_t* h = create("mixed.zip");
  add_folder(h, "log");
  add(h, "log/app.log", bytes_of(log_text));  // several blocks, window slides
  add_folder(h, "dump");
  add(h, "dump/crash.dmp", random_bytes(200000, 3));  // incompressible: stored blocks inside deflate
  add(h, "one.log", bytes_of("x"));
  add(h, "packed.gz", random_bytes(20000, 4));  // stored entry
  add_file(h, "empty.log", {});                 // empty deflate stream
  add_file(h, "disk.txt", noise(70000, 5));
  add(h, std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(17, 'c'), noise(999, 6));
  ASSERT_EQ(zip_close(h), ZIP_OK);
  check_with_every_reader(path("mixed.zip"));
}

TEST_F(readers_test, ArchiveWithTheBytesOfAFailedAddPassesEveryReader) {
  fs::create_directories(path("expected"));
  zip_handle_t* h = create("failed.zip");
  add(h, "before.log", noise(30000, 7));
  write_fault_t::arm(2, 1000, 16384);  // the stored copy stops part way through its second piece
  EXPECT_EQ(add_memory(h, L"lost.gz", random_bytes(40000, 8)), ZIP_ERR_WRITE);
  write_fault_t::disarm();
  add(h, "after.log", noise(30000, 9));
  ASSERT_EQ(zip_close(h), ZIP_OK);
  check_with_every_reader(path("failed.zip"));
}

// An archive that starts just below 4 GiB into its file, behind a hole that costs no disk: the entries after
// the first start past 4 GiB (their offsets in ZIP64 fields), and so does the directory (ZIP64 end records).
// The readers follow the offsets and must find every entry whole. 7-Zip refuses any archive that far into its
// file (a classic one 16 MB in as well), so the same layouts are shown to it by the next test.
TEST_F(readers_test, ArchiveReachingPast4GiBPassesEveryReader) {
  fs::create_directories(path("expected"));
  zip_handle_t* h = create("far.zip");
  ASSERT_TRUE(zip::start_archive_at(h, 0xFFFFFFFFull - 100));
  add(h, "first.log", noise(3000, 13));  // starts below 4 GiB, ends past it
  add_folder(h, "dump");
  add(h, "dump/crash.dmp", random_bytes(70000, 14));
  add(h, "packed.gz", random_bytes(5000, 15));
  add_file(h, "disk.txt", noise(20000, 16));
  ASSERT_EQ(zip_close(h), ZIP_OK);
  check_with_every_reader(path("far.zip"), false);
}

// The same layouts in a small archive: offsets past 1000 are recorded as offsets past 4 GiB would be.
TEST_F(readers_test, Zip64OffsetFieldsAndRecordsPassEveryReader) {
  fs::create_directories(path("expected"));
  zip_handle_t* h = create("zip64.zip");
  ASSERT_TRUE(zip::use_zip64_past(h, 1000));
  add(h, "first.log", noise(3000, 13));
  add_folder(h, "dump");
  add(h, "dump/crash.dmp", random_bytes(70000, 14));
  add(h, "dump/small.dmp", random_bytes(16384, 17));  // gathered, then its deflated form outgrows the buffer
  add(h, "packed.gz", random_bytes(5000, 15));
  add_file(h, "disk.txt", noise(20000, 16));
  ASSERT_EQ(zip_close(h), ZIP_OK);
  archive_layout_t a;
  ASSERT_EQ(read_layout(read_all(path("zip64.zip")), &a), "");
  ASSERT_EQ(a.central.size(), 6u);
  EXPECT_FALSE(a.central[0].has_zip64);
  for (std::size_t i = 1; i < a.central.size(); ++i) EXPECT_TRUE(a.central[i].has_zip64) << a.central[i].name;
  EXPECT_TRUE(a.zip64.present);
  check_with_every_reader(path("zip64.zip"));
}

// Past 65535 entries: every reader must list every entry, from the ZIP64 end record. The 100,000 entries'
// central headers (about 6 MB) pass through the writer's temporary file on their way to the archive.
TEST_F(readers_test, ArchiveOf100000EntriesPassesEveryReader) {
  const int folders = 90000;
  const int files = 10000;
  zip_handle_t* h = create("many.zip");
  const bytes_t tiny = bytes_of("one line of a log\r\n");
  for (int i = 0; i < folders; ++i) {
    ASSERT_EQ(zip_add(h, L"f" + std::to_wstring(i), nullptr, 0, ZIP_SOURCE_FOLDER), ZIP_OK);
    if (i % 9 == 0) {
      ASSERT_EQ(add_memory(h, L"f" + std::to_wstring(i) + L"\\t.log", tiny), ZIP_OK);
    }
  }
  ASSERT_EQ(add_memory(h, L"last.log", noise(5000, 12)), ZIP_OK);
  ASSERT_EQ(zip_close(h), ZIP_OK);
  const std::string entries = std::to_string(folders + files + 1);
  const fs::path archive = path("many.zip");

  ASSERT_TRUE(installed("python3"));
  run_result_t py =
      run("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
          "assert z.testzip() is None; print(len(z.infolist()), z.infolist()[-1].filename)' " +
          quoted(archive));
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, entries + " last.log\n");

  ASSERT_TRUE(installed("unzip"));
  run_result_t uz = run("unzip -t " + quoted(archive) + " | tail -1");
  EXPECT_EQ(uz.status, 0) << uz.output;
  EXPECT_NE(uz.output.find("No errors detected"), std::string::npos) << uz.output;
  EXPECT_EQ(uz.output.find("warning"), std::string::npos) << uz.output;

  const std::string seven = installed("7zz") ? "7zz" : "7z";
  ASSERT_TRUE(installed(seven));
  run_result_t sz = run(seven + " t " + quoted(archive));
  EXPECT_EQ(sz.status, 0) << sz.output;
  EXPECT_NE(sz.output.find("Everything is Ok"), std::string::npos) << sz.output;
  EXPECT_NE(sz.output.find("Folders: " + std::to_string(folders)), std::string::npos) << sz.output;
  EXPECT_NE(sz.output.find("Files: " + std::to_string(files + 1)), std::string::npos) << sz.output;
  EXPECT_EQ(sz.output.find("WARNING"), std::string::npos) << sz.output;

  ASSERT_TRUE(installed("bsdtar"));
  run_result_t list = run("bsdtar -tf " + quoted(archive) + " | wc -l");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(std::stoul(list.output), static_cast<unsigned long>(folders + files + 1)) << list.output;
}

}  // namespace
}  // namespace zip_test
