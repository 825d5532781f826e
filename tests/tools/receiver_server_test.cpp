// The built log_receiver as a process on 127.0.0.1, fed requests shaped exactly like the upload tool's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/tools/receiver_process.h"
#include "tests/tools/scratch.h"

namespace {

namespace fs = std::filesystem;
using receiver_test::receiver_process_t;
using receiver_test::scratch_dir_t;

const std::string UPLOAD = "/log/uploadNetbarLog";
const std::string TOKEN = "s3cret&key";  // the tool percent-encodes it; it must never show up in the log
const std::string TOKEN_QUERY = "s3cret%26key";

// The multipart body the upload tool sends: one part, fixed boundary, no space after "Content-Type:".
std::string tool_body(const std::string& file_name, const std::string& content, const std::string& field = "log_file") {
  return "----boundary_ooXX\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file_name +
         "\"\r\nContent-Type:application/octet-stream\r\n\r\n" + content + "\r\n----boundary_ooXX--\r\n";
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

class ReceiverTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--data", data()});
    server_ = std::make_unique<receiver_process_t>(extra);
  }

  void TearDown() override {
    if (!server_) return;
    const std::string log = server_->output();
    EXPECT_EQ(server_->stop(), 0) << "the receiver should stop cleanly on SIGTERM";
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  }

  std::string data() const { return dir_.path() + "/data"; }

  // POSTs like the tool: query as given (already encoded), multipart content type, the tool's User-Agent.
  httplib::Result post(const std::string& query, const std::string& body,
                       const std::string& type = "multipart/form-data; boundary=--boundary_ooXX") {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_url_encode(false);
    httplib::Headers headers = {{"User-Agent", "A WinHTTP download Program/1.0"}};
    return client.Post((UPLOAD + "?" + query).c_str(), headers, body, type.c_str());
  }

  int post_status(const std::string& query, const std::string& body) {
    httplib::Result result = post(query, body);
    return result ? result->status : -1;
  }

  // Every regular file below the scratch folder (so also anything that escaped the data folder), by path
  // relative to the scratch folder, with its bytes.
  std::map<std::string, std::string> files_on_disk() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file() && entry.path().filename() != "tokens.txt") {
        files[fs::relative(entry.path(), dir_.path()).string()] = receiver_test::read_file(entry.path().string());
      }
    }
    return files;
  }

  scratch_dir_t dir_;
  std::unique_ptr<receiver_process_t> server_;
};

TEST_F(ReceiverTest, StoresTheArchiveBytesUnderTheSiteWithAReadableName) {
  start();
  const std::string archive = random_bytes(300000, 1) + std::string(1000, '\0');
  httplib::Result result = post("netbar_id=A7&netbar_token=" + TOKEN_QUERY, tool_body("A7_2024-05-06 07:08:09.zip", archive));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->body.empty());

  const auto files = files_on_disk();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "data/A7/A7_2024-05-06 07-08-09.zip");
  EXPECT_TRUE(files.begin()->second == archive) << "stored bytes differ from the bytes sent";
  // One log line for the request, with the path but not the query.
  EXPECT_NE(server_->output().find("POST /log/uploadNetbarLog 200"), std::string::npos) << server_->output();
}

TEST_F(ReceiverTest, SameNameTwiceKeepsBothUploads) {
  start();
  ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("A7_x.zip", "first")), 200);
  ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("A7_x.zip", "second")), 200);
  ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("A7_x.zip", "third")), 200);
  const auto files = files_on_disk();
  ASSERT_EQ(files.size(), 3u);
  std::multiset<std::string> contents;
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(path.rfind("data/A7/A7_x", 0), 0u) << path;
    contents.insert(bytes);
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"first", "second", "third"}));
}

TEST_F(ReceiverTest, RequestWithoutTheArchiveGets400AndStoresNothing) {
  start();
  struct case_t {
    const char* what;
    std::string query, body, type;
  };
  const std::string multipart = "multipart/form-data; boundary=--boundary_ooXX";
  const case_t cases[] = {
      {"other field name", "netbar_id=A7&netbar_token=t", tool_body("a.zip", "zip", "other_file"), multipart},
      {"not multipart", "netbar_id=A7&netbar_token=t", "just bytes", "application/octet-stream"},
      {"empty form", "netbar_id=A7&netbar_token=t", "----boundary_ooXX--\r\n", multipart},
      {"no site", "netbar_token=t", tool_body("a.zip", "zip"), multipart},
  };
  for (const case_t& c : cases) {
    httplib::Result result = post(c.query, c.body, c.type);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, 400) << c.what;
  }
  EXPECT_TRUE(files_on_disk().empty());
}

TEST_F(ReceiverTest, TokensFileRefusesWrongAndMissingTokensWith401) {
  receiver_test::write_file(dir_.path() + "/tokens.txt", "# site token\nA7 " + TOKEN + "\nB8 other\n");
  start({"--tokens", dir_.path() + "/tokens.txt"});
  const std::string body = tool_body("A7_x.zip", "zip bytes");
  const std::pair<const char*, std::string> refused[] = {
      {"wrong token", "netbar_id=A7&netbar_token=s3cret%26kez"},
      {"prefix of the token", "netbar_id=A7&netbar_token=s3cret"},
      {"token of another site", "netbar_id=B8&netbar_token=" + TOKEN_QUERY},
      {"unknown site", "netbar_id=C9&netbar_token=" + TOKEN_QUERY},
      {"no token", "netbar_id=A7"},
      {"empty token", "netbar_id=A7&netbar_token="},
  };
  for (const auto& [what, query] : refused) EXPECT_EQ(post_status(query, body), 401) << what;
  EXPECT_TRUE(files_on_disk().empty());

  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=" + TOKEN_QUERY, body), 200);
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(ReceiverTest, WithoutTokensFileAnyTokenIsAcceptedAndThatIsSaid) {
  start();
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=whatever", tool_body("a.zip", "z")), 200);
  EXPECT_NE(server_->output().find("every token is accepted"), std::string::npos);
}

TEST_F(ReceiverTest, BodyOverTheLimitGets413AndStoresNothing) {
  start({"--max-bytes", "2000"});
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("big.zip", random_bytes(5000, 2))), 413);
  EXPECT_TRUE(files_on_disk().empty());
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("small.zip", random_bytes(1000, 3))), 200);
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(ReceiverTest, ClientNamesNeverChooseThePath) {
  start();
  const std::pair<std::string, std::string> hostile[] = {
      {"..%2Fx", "../../escaped.zip"},
      {"a%2Fb", "dir/sub/x.zip"},
      {"c%3Ad", "c:\\windows\\x.zip"},
      {"%2E%2E", ".."},
      {"e%01%7F%0Af", "a\x01" "b\x1f" "c.zip"},
      {"%2F", "/etc/passwd"},
  };
  for (const auto& [site, name] : hostile) {
    EXPECT_EQ(post_status("netbar_id=" + site + "&netbar_token=t", tool_body(name, "content of " + name)), 200)
        << site;
  }
  const auto files = files_on_disk();
  EXPECT_EQ(files.size(), std::size(hostile));
  for (const auto& [path, bytes] : files) {
    // Exactly data/<site>/<file>, each part a plain readable name.
    fs::path p(path);
    std::vector<std::string> parts(p.begin(), p.end());
    ASSERT_EQ(parts.size(), 3u) << path;
    EXPECT_EQ(parts[0], "data") << path;
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(parts[i].find(".."), std::string::npos) << path;
      EXPECT_NE(parts[i][0], '.') << path;
      for (unsigned char c : parts[i]) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f && c != ':' && c != '\\') << path;
      }
    }
  }
  EXPECT_TRUE(files.count("data/c-d/c-_windows_x.zip")) << "colons become dashes, names stay readable";
}

TEST_F(ReceiverTest, PageListsSitesAndTheEntriesOfEachArchive) {
  start();
  const std::string archive = receiver_test::make_zip_with_python(
      {{"a.log", std::string(20000, 'a')}, {"S/b.log", "bee"}, {"<script>x</script>.log", "x"}});
  ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("A7_2024-05-06 07:08:09.zip", archive)), 200);
  ASSERT_EQ(post_status("netbar_id=Q%26A&netbar_token=t", tool_body("broken.zip", "not a zip at all")), 200);

  httplib::Client client("127.0.0.1", server_->port());
  httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  for (const char* expected : {"A7", "A7_2024-05-06 07-08-09.zip", "a.log", "S/b.log", "20000",
                               "&lt;script&gt;x&lt;/script&gt;.log", "Q_A", "broken.zip", "Not a readable ZIP"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
  }
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "client-given names must be escaped";
}

}  // namespace
