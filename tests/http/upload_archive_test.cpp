// upload_archive against a peer on 127.0.0.1: the URL, the one form field and the failures it passes on.
#include "upload/upload_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "http/http_error.h"
#include "platform/env.h"
#include "tests/support/loopback_server.h"

namespace {

using test_support::http_reply;
using test_support::loopback_server_t;
using test_support::reply_with;

// Points the setting upload_host at the peer for one test.
class UploadArchive : public ::testing::Test {
 protected:
  void point_at(const loopback_server_t& server) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    platform::set_environment_value(L"UPLOAD_HOST", std::wstring(host.begin(), host.end()));
  }
  void TearDown() override { platform::set_environment_value(L"UPLOAD_HOST", L""); }
};

TEST_F(UploadArchive, PostsTheArchiveAsLogFile) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "whatever the server says")));
  point_at(server);
  const std::string upload_name = "A7_2024-05-06 07:08:09.zip";
  const std::string archive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  upload::upload_archive(L"A7", L"t&k=1 x", upload_name, {archive.begin(), archive.end()});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "POST /log/uploadNetbarLog?netbar_id=A7&netbar_token=t%26k%3D1%20x HTTP/1.1");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(145 + upload_name.size() + archive.size()));
  EXPECT_EQ(requests[0].body,
            "----boundary_ooXX\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"" +
                upload_name + "\"\r\nContent-Type:application/octet-stream\r\n\r\n" + archive +
                "\r\n----boundary_ooXX--\r\n");
}

TEST_F(UploadArchive, StatusOtherThan200IsRaisedWithoutTheToken) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 500 Internal Server Error", "token-XYZ")));
  point_at(server);
  try {
    upload::upload_archive(L"A7", L"token-XYZ", "A7_x.zip", {1, 2, 3});
    FAIL() << "no error raised";
  } catch (const std::exception& error) {
    EXPECT_NE(dynamic_cast<const http::http_error_t*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "500 Internal Server Error");
  }
}

}  // namespace
