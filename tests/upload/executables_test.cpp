// The shipped executables as their caller starts them. The Windows build has two: log_upload.exe, a console
// program, and log_uploadw.exe, its window-free twin linked for the GUI subsystem with a wWinMain entry
// point. Each must get the same arguments from the same command line, send the same request, write the same
// run log and return the same exit code; only the subsystem in the PE header tells them apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/host_system.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tool_folder.h"

namespace {

using namespace test_support;

struct executable_t {
  const wchar_t* name;
  int subsystem;  // of the PE optional header: 3 console (CUI), 2 GUI
};

std::vector<executable_t> built_executables() {
  if (!host_is_windows()) return {{L"log_upload", 0}};
  return {{L"log_upload.exe", 3}, {L"log_uploadw.exe", 2}};
}

class executables : public tool_folder_test, public ::testing::WithParamInterface<executable_t> {
 protected:
  void SetUp() override { choose_executable(GetParam().name); }
};

TEST_P(executables, AWrongArgumentCountGivesMinusOneAndTouchesNothing) {
  write_file(folder() / "logs.zip", "previous archive");
  fs::create_directories(folder() / "log");
  for (const std::vector<std::wstring>& args :
       {std::vector<std::wstring>{}, {L"A7"}, {L"A7", L"token", L"extra"}}) {
    // -1, which the system shows as 255 to a caller that reads 8 bits (Wine does the same).
    EXPECT_EQ(run_executable(args) & 0xFF, 0xFF) << args.size() << " arguments";
  }
  EXPECT_EQ(read_file(folder() / "logs.zip"), "previous archive");
  EXPECT_FALSE(fs::exists(run_log_path()));
}

// Arguments with spaces, quotes and backslashes, quoted on the command line by the usual rules, arrive in the
// query as the caller passed them; the archive posted is the one left on disk.
TEST_P(executables, UploadsWithTheArgumentsTheCallerPassed) {
  write_file(folder() / "log" / "a.log", std::string(5000, 'a'));
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "stored")));
  point_at(server.port());

  ASSERT_EQ(run_executable({L"A 7\"q\\", L"t\\\\\"k n"}), 0);
  EXPECT_FALSE(fs::exists(run_log_path())) << run_log();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "POST /log/uploadNetbarLog?netbar_id=A%207%22q%5C&netbar_token=t%5C%5C%22k%20n HTTP/1.1");
  const std::string archive = read_file(folder() / "logs.zip");
  ASSERT_GT(archive.size(), 22u);
  EXPECT_NE(requests[0].body.find(archive), std::string::npos);
}

TEST_P(executables, AFailedUploadWritesItsLineToTheRunLog) {
  fs::create_directories(folder() / "log");
  point_at(refused_port());
  ASSERT_EQ(run_executable({L"A7", L"secret-token"}), 0);
  ASSERT_EQ(run_executable({L"A7", L"secret-token"}), 0);
  const std::string line = "Win32 Error(12029) Returned if connection to the server failed.\r\n";
  EXPECT_EQ(run_log(), line + line);
}

// The subsystem field of the PE optional header (offset 68 in PE32+, behind the 4-byte signature and the
// 20-byte file header): Windows creates a console for 3 and none for 2.
TEST_P(executables, ThePeHeaderNamesTheSubsystem) {
  if (GetParam().subsystem == 0) GTEST_SKIP() << "no PE header on this system";
  const std::string image = read_file(built_tool(GetParam().name));
  ASSERT_GT(image.size(), 0x40u);
  const auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(image.at(at)));
  };
  const std::size_t pe = byte(0x3C) | byte(0x3D) << 8 | byte(0x3E) << 16 | byte(0x3F) << 24;
  ASSERT_EQ(image.substr(0, 2), "MZ");
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  const std::size_t optional = pe + 4 + 20;
  EXPECT_EQ(byte(optional) | byte(optional + 1) << 8, 0x20Bu) << "not a PE32+ image";
  EXPECT_EQ(static_cast<int>(byte(optional + 68) | byte(optional + 69) << 8), GetParam().subsystem);
}

std::string executable_name(const ::testing::TestParamInfo<executable_t>& info) {
  std::string name;
  for (const wchar_t* c = info.param.name; *c; ++c) {
    if ((*c >= L'a' && *c <= L'z') || (*c >= L'0' && *c <= L'9')) name += static_cast<char>(*c);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(built, executables, ::testing::ValuesIn(built_executables()), executable_name);

}  // namespace
