// Whole runs against a server on 127.0.0.1, in process: what arrives, and what the run log says when the
// upload does not go through.
#include <gtest/gtest.h>

#include <random>

#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "platform/text.h"
#include "tests/support/archive_listing.h"
#include "tests/support/files.h"
#include "tests/support/host_system.h"
#include "tests/support/loopback_server.h"
#include "tests/support/time_stamp.h"
#include "tests/support/tool_folder.h"
#include "upload/paths.h"
#include "upload/run.h"

namespace {

using namespace test_support;

class tool_and_server : public tool_folder_test {
 protected:
  void SetUp() override { platform::set_environment_value(L"TZ", L"CST-8"); }
};

// "<id>_YYYY-MM-DD HH:MM:SS.zip"
bool is_upload_name(const std::string& name, const std::string& id) {
  if (name.size() != id.size() + 1 + 19 + 4 || name.compare(0, id.size() + 1, id + "_") != 0) return false;
  return is_time_stamp(name.substr(id.size() + 1, 19)) && name.compare(name.size() - 4, 4, ".zip") == 0;
}

TEST_F(tool_and_server, UploadsTheArchiveItLeavesOnDisk) {
  write_file(folder() / "log" / "S" / "a.log", std::string(20000, 'a') + "end");
  write_file(folder() / "dump" / "c.dmp", std::string(3000, '\x01'));
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "stored")));
  point_at(server.port());

  ASSERT_EQ(run({L"A 7&x", L"tok=en&netbar_id=B"}), 0);
  EXPECT_FALSE(fs::exists(folder() / "log" / "upload_log.log")) << run_log();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.request_line,
            "POST /log/uploadNetbarLog?netbar_id=A%207%26x&netbar_token=tok%3Den%26netbar_id%3DB HTTP/1.1");
  EXPECT_EQ(request.header("User-Agent"), "A WinHTTP download Program/1.0");
  EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=--boundary_ooXX");

  const std::string archive = read_file(folder() / "logs.zip");
  const std::string head =
      "----boundary_ooXX\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"";
  const std::string& body = request.body;
  ASSERT_EQ(body.compare(0, head.size(), head), 0) << body.substr(0, 120);
  const std::size_t name_end = body.find("\"\r\n", head.size());
  ASSERT_NE(name_end, std::string::npos);
  const std::string file_name = body.substr(head.size(), name_end - head.size());
  EXPECT_TRUE(is_upload_name(file_name, "A 7&x")) << file_name;
  EXPECT_EQ(request.header("Content-Length"), std::to_string(145 + file_name.size() + archive.size()));
  EXPECT_EQ(body.substr(name_end),
            "\"\r\nContent-Type:application/octet-stream\r\n\r\n" + archive + "\r\n----boundary_ooXX--\r\n");

  const zip_listing::listing_t listing = list_archive(archive);
  ASSERT_TRUE(listing.ok) << listing.error;
  std::vector<std::string> names = entry_names(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"S/", "S/a.log", "c.dmp"}));
}

// Between packing and sending, another file takes the archive's name: a hard link to someone else's file, a
// file renamed over it, or the archive gets a second name (through which it could be changed meanwhile).
// None of them is sent: the run checks that the name still leads to the file it packed, with that one name,
// and otherwise fails with the archive's open failure in the run log. Failing is chosen over sending the
// packed bytes anyway: they can only be reached again by that name, and a second name may have changed them.
TEST_F(tool_and_server, AFileSwappedInForTheArchiveIsNeverSent) {
  write_file(folder() / "log" / "a.log", "the café's own log");
  write_file(folder() / "secret.txt", "someone else's data");
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "stored")));
  point_at(server.port());
  static fs::path root;
  root = folder();
  struct row_t {
    const char* what;
    void (*swap)(const fs::path& archive);
  };
  const row_t rows[] = {
      {"hard link to another file",
       [](const fs::path& archive) {
         fs::remove(archive);
         fs::create_hard_link(root / "secret.txt", archive);
       }},
      {"another file renamed over it",
       [](const fs::path& archive) {
         fs::copy_file(root / "secret.txt", root / "swap.txt", fs::copy_options::overwrite_existing);
         fs::rename(root / "swap.txt", archive);
       }},
      {"a second name for the archive",
       [](const fs::path& archive) {
         fs::remove(root / "second.zip");
         fs::create_hard_link(archive, root / "second.zip");
       }},
  };
  static void (*current)(const fs::path&) = nullptr;
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(run_log_path());
    current = row.swap;
    upload::seam::between_packing_and_sending = [](const std::wstring& archive) {
      current(fs::path(archive));
    };
    const int code = run({L"A7", L"token"});
    upload::seam::between_packing_and_sending = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run_log(), "open file error " + upload::path_text(wide(archive_path())) + "\r\n");
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // Left alone, the same run uploads.
  fs::remove(run_log_path());
  ASSERT_EQ(run({L"A7", L"token"}), 0);
  EXPECT_FALSE(fs::exists(run_log_path())) << run_log();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(tool_and_server, WithoutLogAndDumpFoldersAnEmptyArchiveIsUploaded) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());
  ASSERT_EQ(run({L"A7", L"t"}), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_file(folder() / "logs.zip").size(), 22u);
  EXPECT_NE(server.requests()[0].body.find(read_file(folder() / "logs.zip")), std::string::npos);
}

// Each failed upload adds the failure's text as one line; the token never shows.
TEST_F(tool_and_server, AFailedUploadLeavesItsTextInTheRunLog) {
  fs::create_directories(folder() / "log");
  struct row_t {
    std::string reply;
    std::string line;
  };
  const row_t rows[] = {
      {http_reply("HTTP/1.1 404 Not Found", "no"), "404 Not Found"},
      {http_reply("HTTP/1.1 201 Created", ""), "201 Created"},
      {http_reply("HTTP/1.1 418 I'm a teapot", "secret-token"), ""},
      {http_reply("HTTP/1.1 500 Internal Server Error", "secret-token"), "500 Internal Server Error"},
      // Following it would post nothing (GET without the body); the redirect is the failure.
      {http_reply("HTTP/1.1 302 Found", "", "Location: /log/uploadNetbarLog?moved=1\r\n"), "302 Found"},
  };
  std::string expected;
  for (const row_t& row : rows) {
    loopback_server_t server(reply_with(row.reply));
    point_at(server.port());
    ASSERT_EQ(run({L"A7", L"secret-token"}), 0);
    expected += row.line + "\r\n";
    EXPECT_EQ(run_log(), expected);
  }
  point_at(refused_port());
  ASSERT_EQ(run({L"A7", L"secret-token"}), 0);
  expected += "Win32 Error(12029) Returned if connection to the server failed.\r\n";
  EXPECT_EQ(run_log(), expected);
  EXPECT_TRUE(fs::exists(folder() / "logs.zip"));
}

// The archive is read while it is sent. Cut short under the sender (as a failing disk read leaves it), the
// request is abandoned before its announced length, and the run ends with the archive's "open file error".
TEST_F(tool_and_server, AnArchiveThatCannotBeReadToItsEndIsNeverPostedWhole) {
  // About 40 MB that do not compress: far more than the socket buffers hold when the archive is cut.
  std::mt19937 generator(7);
  for (int i = 0; i < 5; ++i) {
    std::string bytes(std::size_t{8} << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    write_file(folder() / "log" / ("part" + std::to_string(i) + ".log"), bytes);
  }
  std::size_t announced = 0;
  std::size_t arrived = 0;
  {
    loopback_server_t server(cut_file_after_head(folder() / "logs.zip", &announced, &arrived));
    point_at(server.port());
    ASSERT_EQ(run({L"A7", L"t"}), 0);
  }
  EXPECT_GT(announced, std::size_t{40} << 20);
  EXPECT_LT(arrived, announced);
  const std::string line = run_log();
  EXPECT_EQ(line.rfind("open file error ", 0), 0u) << line;
  EXPECT_GE(line.size(), 10u);
  EXPECT_EQ(line.substr(line.size() - std::min<std::size_t>(line.size(), 10)), "logs.zip\r\n") << line;
}

// Two tokens that differ only in bytes that are not UTF-8 reach the server as two different query values:
// the query carries the argument's own bytes, from the command line of the executable on. (Windows arguments
// are UTF-16 and cannot carry such bytes.)
TEST_F(tool_and_server, ArgumentsThatAreNotUtf8ReachTheQueryByteForByte) {
  if (test_support::host_is_windows()) GTEST_SKIP() << "Linux arguments only";
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server.port());
  ASSERT_EQ(run_executable({platform::from_native("A\xFF"), platform::from_native("t\xFE\xC3")}), 0);
  ASSERT_EQ(run_executable({platform::from_native("A\xFF"), platform::from_native("t\xFD\xC3")}), 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line,
            "POST /log/uploadNetbarLog?netbar_id=A%FF&netbar_token=t%FE%C3 HTTP/1.1");
  EXPECT_EQ(requests[1].request_line,
            "POST /log/uploadNetbarLog?netbar_id=A%FF&netbar_token=t%FD%C3 HTTP/1.1");
}

TEST_F(tool_and_server, ADamagedHostSettingSendsNothing) {
  fs::create_directories(folder() / "log");
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  set_host(L"127.0.0.1:" + std::to_wstring(server.port()) + L"/elsewhere?x=");
  ASSERT_EQ(run({L"A7", L"secret-token"}), 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(run_log(), "UPLOAD_HOST is not a host name with an optional port; nothing was sent\r\n");
}

}  // namespace
