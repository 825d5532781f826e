// The client against an independent HTTP server library on 127.0.0.1: the server must parse our request and
// our multipart form (RFC 7578) into the field we sent, and its reply must come back whole.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "http/http_client.h"

namespace {

// Holds what the server parsed from the latest request. The file fields stay empty unless a
// log_file part arrived.
struct seen_t {
  std::string method, target, user_agent, content_type;
  std::size_t file_count = 0;
  std::string field_name, file_name, content, part_type;
};

class PeerServer : public ::testing::Test {
 protected:
  // Each test gets its own server on a port the system picks, so tests do not clash over a fixed
  // port.
  void SetUp() override {
    server_.Post("/log/uploadNetbarLog",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   record(request);
                   // The reply is sent as raw bytes, so the client must return it exactly, zero
                   // byte included.
                   response.set_content(reply_body_, "application/octet-stream");
                 });
    server_.Get("/log/uploadNetbarLog", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // The GET route only answers 404, which lets a test check that an error status reaches the
      // caller.
      response.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // bind_to_any_port gives a positive port only when the bind succeeded.
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks, so it runs on its own thread. SetUp waits until it reports
    // running, so the first request cannot arrive before the server listens.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // stop() makes listen_after_bind return, and only then can the thread be joined.
    server_.stop();
    thread_.join();
  }
  // Every request overwrites the record, so after a redirect or a retry it shows only the last
  // request.
  void record(const httplib::Request& request) {
    seen_.method = request.method;
    seen_.target = request.target;
    seen_.user_agent = request.get_header_value("User-Agent");
    seen_.content_type = request.get_header_value("Content-Type");
    seen_.file_count = request.files.size();
    if (request.has_file("log_file")) {
      const httplib::MultipartFormData file = request.get_file_value("log_file");
      seen_.field_name = file.name;
      seen_.file_name = file.filename;
      seen_.content = file.content;
      seen_.part_type = file.content_type;
    }
  }
  // Each char is widened one by one, which keeps ASCII URLs intact.
  std::wstring url(const std::string& query) const {
    const std::string text = "http://127.0.0.1:" + std::to_string(port_) + "/log/uploadNetbarLog?" + query;
    return std::wstring(text.begin(), text.end());
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  seen_t seen_;
  std::string reply_body_;
};

TEST_F(PeerServer, ParsesTheFormWeSend) {
  std::string archive(70000, '\0');
  // Every byte follows a repeating non-text pattern, so a byte dropped, added or changed in
  // transit makes the compare below fail.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 31 + 7);
  // The length 15 keeps the zero byte and the "tail" after it in the reply.
  reply_body_ = std::string("{\"code\":0}\0tail", 15);

  // The token arrives at the server already percent-encoded and must reach it unchanged.
  http::http_client_t client(url("netbar_id=A7&netbar_token=t%26k"), http::verb_t::post);
  const auto reply =
      client.post_form({{"log_file", "A7_2024-05-06 07:08:09.zip", {archive.begin(), archive.end()}}});

  EXPECT_EQ(std::string(reply.begin(), reply.end()), reply_body_);
  EXPECT_EQ(seen_.method, "POST");
  EXPECT_EQ(seen_.target, "/log/uploadNetbarLog?netbar_id=A7&netbar_token=t%26k");
  EXPECT_EQ(seen_.user_agent, "A WinHTTP download Program/1.0");
  EXPECT_EQ(seen_.content_type, "multipart/form-data; boundary=--boundary_ooXX");
  EXPECT_EQ(seen_.file_count, 1u);
  EXPECT_EQ(seen_.field_name, "log_file");
  EXPECT_EQ(seen_.file_name, "A7_2024-05-06 07:08:09.zip");
  EXPECT_EQ(seen_.part_type, "application/octet-stream");
  // EXPECT_TRUE is used instead of EXPECT_EQ, so a mismatch does not print two 70000-byte values.
  EXPECT_TRUE(seen_.content == archive);
}

TEST_F(PeerServer, StatusOfTheServerReachesTheCaller) {
  // The verb given at construction decides the method, even though the call is post_form, and the
  // GET route replies 404.
  http::http_client_t client(url("netbar_id=A7"), http::verb_t::get);
  try {
    client.post_form({});
    FAIL() << "404 passed as success";
  } catch (const http::http_error_t& error) {
    // A non-success status is thrown as http_error_t, with the status line as its text.
    EXPECT_STREQ(error.what(), "404 Not Found");
  }
  EXPECT_EQ(seen_.method, "GET");
}

}  // namespace
