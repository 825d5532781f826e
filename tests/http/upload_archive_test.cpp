// upload_archive against a peer on 127.0.0.1: the URL, the one form field streamed from the archive file,
// and the failures it passes on.
#include "upload/upload_archive.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http/http_error.h"
#include "platform/file.h"
#include "platform/testing/environment.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::cut_file_after_head;
using test_support::http_reply;
using test_support::loopback_server_t;
using test_support::peer_connection_t;
using test_support::received_request_t;
using test_support::reply_in_turn;
using test_support::reply_with;
using test_support::temp_folder_t;
using test_support::write_file;

std::string form_of(const std::string& upload_name, const std::string& archive) {
  return "----boundary_ooXX\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"" + upload_name +
         "\"\r\nContent-Type:application/octet-stream\r\n\r\n" + archive + "\r\n----boundary_ooXX--\r\n";
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
  return out;
}

// Points the setting upload_host at the peer for one test, and keeps the archive in a temporary folder.
class UploadArchive : public ::testing::Test {
 protected:
  void point_at(const loopback_server_t& server) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    platform::set_environment_value(L"UPLOAD_HOST", std::wstring(host.begin(), host.end()));
  }
  void TearDown() override { platform::set_environment_value(L"UPLOAD_HOST", L""); }
  std::wstring archive_path() const { return (temp_.path() / "logs.zip").wstring(); }
  void write_archive(const std::string& bytes) { write_file(temp_.path() / "logs.zip", bytes); }
  // The archive's identity as the writer would have recorded it (none when there is no archive).
  platform::file_identity_t packed() const {
    platform::file_identity_t identity;
    const platform::file_t file = platform::open_for_read_share_all(archive_path());
    if (file.valid()) platform::file_identity(file.get(), &identity);
    return identity;
  }

  temp_folder_t temp_;
};

TEST_F(UploadArchive, PostsTheArchiveAsLogFile) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "whatever the server says")));
  point_at(server);
  const std::string upload_name = "A7_2024-05-06 07:08:09.zip";
  // Several times the pieces the body is sent in, with bytes that read like the form's own.
  const std::string archive = "PK\x05\x06" + pattern(300000) + "\r\n----boundary_ooXX--\r\n";
  write_archive(archive);
  upload::upload_archive(L"A7", L"t&k=1 x", upload_name, archive_path(), packed());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "POST /log/uploadNetbarLog?netbar_id=A7&netbar_token=t%26k%3D1%20x HTTP/1.1");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(145 + upload_name.size() + archive.size()));
  EXPECT_TRUE(requests[0].body == form_of(upload_name, archive));
}

TEST_F(UploadArchive, StatusOtherThan200IsRaisedWithoutTheToken) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 500 Internal Server Error", "token-XYZ")));
  point_at(server);
  write_archive("\x01\x02\x03");
  try {
    upload::upload_archive(L"A7", L"token-XYZ", "A7_x.zip", archive_path(), packed());
    FAIL() << "no error raised";
  } catch (const std::exception& error) {
    EXPECT_NE(dynamic_cast<const http::http_error_t*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "500 Internal Server Error");
  }
}

// The archive is opened before any connection: when it is missing nothing reaches the server.
TEST_F(UploadArchive, AMissingArchiveSendsNothing) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  point_at(server);
  try {
    upload::upload_archive(L"A7", L"t", "A7_x.zip", archive_path(), packed());
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "open file error " + platform::to_ansi(archive_path()));
  }
  EXPECT_TRUE(server.requests().empty());
}

// A 307 repeats the request elsewhere: the archive is read from its start again and arrives whole.
TEST_F(UploadArchive, TheArchiveArrivesWholeAfterARedirect) {
  loopback_server_t elsewhere(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  loopback_server_t server(
      reply_with(http_reply("HTTP/1.1 307 Temporary Redirect", "",
                            "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) +
                                "/log/uploadNetbarLog?moved=1\r\n")));
  point_at(server);
  const std::string archive = pattern(1 << 20);
  write_archive(archive);
  upload::upload_archive(L"A7", L"t", "A7_x.zip", archive_path(), packed());
  ASSERT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].request_line, "POST /log/uploadNetbarLog?moved=1 HTTP/1.1");
  EXPECT_TRUE(elsewhere.requests()[0].body == form_of("A7_x.zip", archive));
}

// The archive is cut short while it is being sent (as a failing disk read would leave it): the request is
// abandoned before its announced length, and the failure is the archive's "open file error".
TEST_F(UploadArchive, AReadThatFailsPartWayNeverCompletesTheRequest) {
  const std::size_t archive_size = std::size_t{64} << 20;
  write_archive(std::string(archive_size, 'z'));
  const std::filesystem::path path = temp_.path() / "logs.zip";
  std::size_t announced = 0;
  std::size_t arrived = 0;
  {
    loopback_server_t server(cut_file_after_head(path, &announced, &arrived));
    point_at(server);
    try {
      upload::upload_archive(L"A7", L"t", "A7_x.zip", archive_path(), packed());
      FAIL() << "no error raised";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "open file error " + platform::to_ansi(archive_path()));
    }
  }  // the peer has seen the connection close by now
  EXPECT_EQ(announced, 145 + 8 + archive_size);
  EXPECT_LT(arrived, announced);
}

}  // namespace
