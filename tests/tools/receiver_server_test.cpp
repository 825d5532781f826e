// The built log_receiver as a process on 127.0.0.1, fed requests shaped exactly like the upload tool's.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/tools/receiver_process.h"
#include "tests/tools/scratch.h"

namespace {

namespace fs = std::filesystem;
using receiver_test::receiver_process_t;
using test_support::temp_folder_t;

// Every upload test posts to this path; the log checks expect it without its query string.
const std::string UPLOAD = "/log/uploadNetbarLog";
const std::string TOKEN = "s3cret&key";  // the tool percent-encodes it; it must never show up in the log
// TOKEN with its '&' written as %26, the form the query string carries; a raw '&' would end the
// parameter at "s3cret" and start a new one.
const std::string TOKEN_QUERY = "s3cret%26key";

// The multipart body the upload tool sends: one part, fixed boundary, no space after "Content-Type:".
std::string tool_body(const std::string& file_name, const std::string& content,
                      const std::string& field = "log_file") {
  // Each delimiter line is "--" plus the boundary "--boundary_ooXX", hence four dashes, and the
  // closing one ends with another "--". With field "log_file" and file name "small.zip" the
  // framing adds 154 bytes around the content.
  return "----boundary_ooXX\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
         file_name + "\"\r\nContent-Type:application/octet-stream\r\n\r\n" + content +
         "\r\n----boundary_ooXX--\r\n";
}

// The fixed seed gives the same bytes on every run. Taking the low 8 bits of each draw yields NULs
// and high bytes, so a store that treats the body as text would show up as a mismatch.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Each test gets its own temp folder. start() runs the receiver with its data folder inside it,
// and TearDown stops the server and checks the whole log for the token.
class ReceiverTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    // "--data" is put in front so tests pass only their own flags. The data folder is <temp>/data,
    // so a tokens.txt written in the temp folder sits outside it.
    extra.insert(extra.begin(), {"--data", data()});
    server_ = std::make_unique<receiver_process_t>(extra);
  }

  // Tests that reset server_ themselves skip these checks. The log is read before stop(), and the
  // "s3cret" check covers every test, including those that send TOKEN.
  void TearDown() override {
    if (!server_) return;
    const std::string log = server_->output();
    EXPECT_EQ(server_->stop(), 0) << "the receiver should stop cleanly on SIGTERM";
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  }

  std::string data() const { return dir_.path().string() + "/data"; }

  // The log line of a request is written after its answer is sent, so it may come a moment later.
  bool log_has(const std::string& text) const {
    // Polls 100 times at 50 ms, so it gives up after about 5 seconds.
    for (int i = 0; i < 100; ++i) {
      if (server_->output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // POSTs like the tool: query as given (already encoded), multipart content type, the tool's User-Agent.
  httplib::Result post(const std::string& query, const std::string& body,
                       const std::string& type = "multipart/form-data; boundary=--boundary_ooXX") {
    // Each post opens its own client. With URL encoding off, an already encoded query such as
    // "%26" is sent as is instead of becoming "%2526".
    httplib::Client client("127.0.0.1", server_->port());
    client.set_url_encode(false);
    httplib::Headers headers = {{"User-Agent", "A WinHTTP download Program/1.0"}};
    return client.Post((UPLOAD + "?" + query).c_str(), headers, body, type.c_str());
  }

  int post_status(const std::string& query, const std::string& body) {
    httplib::Result result = post(query, body);
    // A missing response maps to -1, so status comparisons fail instead of dereferencing an empty
    // result.
    return result ? result->status : -1;
  }

  // Every regular file below the scratch folder (so also anything that escaped the data folder), by path
  // relative to the scratch folder, with its bytes.
  std::map<std::string, std::string> files_on_disk() const {
    // A std::map keeps the paths sorted, so begin() is the first path in order. Keys are relative
    // to the temp folder, e.g. "data/A7/x.zip"; tokens.txt is skipped because several tests write
    // it there.
    std::map<std::string, std::string> files;
    // The pruner may delete a file between the listing and the read: a file gone by then is
    // simply not there (relative paths are taken lexically, which needs no file).
    std::error_code walk_error;
    // The error_code overloads never throw; the walk stops at the first error instead of failing
    // the test.
    for (fs::recursive_directory_iterator it(dir_.path(), walk_error), end; !walk_error && it != end;
         it.increment(walk_error)) {
      const fs::directory_entry& entry = *it;
      std::error_code kind_error;
      // The index and uploads in progress are hidden files in the data folder.
      if (entry.is_regular_file(kind_error) && entry.path().filename() != "tokens.txt" &&
          entry.path().filename().string()[0] != '.') {
        std::ifstream in(entry.path(), std::ios::binary);
        // A file that cannot be opened (already deleted) is left out.
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().lexically_relative(dir_.path()).string()] = bytes.str();
      }
    }
    return files;
  }

  temp_folder_t dir_;
  std::unique_ptr<receiver_process_t> server_;
};

TEST_F(ReceiverTest, StoresTheArchiveBytesUnderTheSiteWithAReadableName) {
  start();
  // The 1000 trailing NULs check that stored content is not cut at the first zero byte.
  const std::string archive = random_bytes(300000, 1) + std::string(1000, '\0');
  httplib::Result result =
      post("netbar_id=A7&netbar_token=" + TOKEN_QUERY, tool_body("A7_2024-05-06 07:08:09.zip", archive));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->body.empty());

  const auto files = files_on_disk();
  ASSERT_EQ(files.size(), 1u);
  // The colons of the sent name come back as '-' in the stored name, under a folder named after
  // the site.
  EXPECT_EQ(files.begin()->first, "data/A7/A7_2024-05-06 07-08-09.zip");
  EXPECT_TRUE(files.begin()->second == archive) << "stored bytes differ from the bytes sent";
  // One log line for the request, with the path but not the query.
  EXPECT_TRUE(log_has("POST /log/uploadNetbarLog 200")) << server_->output();
}

TEST_F(ReceiverTest, SameNameTwiceKeepsBothUploads) {
  start();
  // Three uploads with the same site and file name must give three files. Their stored names are
  // only checked by prefix, and their contents are compared as a multiset.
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
  // Each case must get 400: a part under another field name, a body that is not multipart, a form
  // with only the closing delimiter, and a query with no netbar_id.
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
  // The first line is a comment line. A7 gets TOKEN, and B8 gets a different token, so B8 can be
  // refused with A7's valid token.
  receiver_test::write_file(dir_.path().string() + "/tokens.txt",
                            "# site token\nA7 " + TOKEN + "\nB8 other\n");
  start({"--tokens", dir_.path().string() + "/tokens.txt"});
  const std::string body = tool_body("A7_x.zip", "zip bytes");
  // Near misses: one changed last byte, a prefix, the right token for the wrong site, an unknown
  // site, and a token that is absent or empty. All must get 401, and none may store a file.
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

  // The exact token still works afterwards, so the 401s come from the token check and not from a
  // broken server.
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=" + TOKEN_QUERY, body), 200);
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(ReceiverTest, WithoutTokensFileAnyTokenIsAcceptedAndThatIsSaid) {
  // Without --tokens any token gets 200, and the startup log must say so.
  start();
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=whatever", tool_body("a.zip", "z")), 200);
  EXPECT_NE(server_->output().find("every token is accepted"), std::string::npos);
}

TEST_F(ReceiverTest, BodyOverTheLimitGets413AndStoresNothing) {
  start({"--max-bytes", "2000"});
  // The 5000 random bytes make a 5154-byte body, over the 2000 limit. The 1000-byte upload below
  // makes 1154 bytes and is accepted.
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("big.zip", random_bytes(5000, 2))), 413);
  EXPECT_TRUE(files_on_disk().empty());
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("small.zip", random_bytes(1000, 3))), 200);
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(ReceiverTest, ClientNamesNeverChooseThePath) {
  start();
  // Pairs of (query-encoded site id, file name) that try to climb out of the folder, add
  // subfolders, use a drive path, be "..", or carry control bytes. Each must still be stored with
  // 200.
  const std::pair<std::string, std::string> hostile[] = {
      {"..%2Fx", "../../escaped.zip"},
      {"a%2Fb", "dir/sub/x.zip"},
      {"c%3Ad", "c:\\windows\\x.zip"},
      {"%2E%2E", ".."},
      {"e%01%7F%0Af",
       "a\x01"
       "b\x1f"
       "c.zip"},
      {"%2F", "/etc/passwd"},
  };
  for (const auto& [site, name] : hostile) {
    EXPECT_EQ(post_status("netbar_id=" + site + "&netbar_token=t", tool_body(name, "content of " + name)),
              200)
        << site;
  }
  const auto files = files_on_disk();
  // One file per hostile upload: none collided with another and none was dropped.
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
        // Each byte must be printable ASCII other than ':' and '\\'.
        EXPECT_TRUE(c >= 0x20 && c < 0x7f && c != ':' && c != '\\') << path;
      }
    }
  }
  // The site "c:d" becomes the folder "c%3Ad". In the file name "c:\\windows\\x.zip" the colon
  // becomes '-' and each backslash becomes '_'.
  EXPECT_TRUE(files.count("data/c%3Ad/c-_windows_x.zip")) << "site ids are escaped, file names stay readable";
}

// The status is checked with EXPECT, so the test goes on. A missing response returns "<no
// answer>", which later find calls fail on while showing the text.
std::string get_body(int port, const std::string& path, int expected_status = 200) {
  httplib::Client client("127.0.0.1", port);
  httplib::Result result = client.Get(path.c_str());
  if (!result) return "<no answer>";
  EXPECT_EQ(result->status, expected_status) << path;
  return result->body;
}

// The href of the first link whose text is exactly text.
std::string href_of(const std::string& html, const std::string& text) {
  // Link text must be given in its HTML-escaped form, e.g. "Q&amp;A".
  std::string::size_type end = html.find(">" + text + "</a>");
  if (end == std::string::npos) return "";
  // Searching back from the link text finds the nearest preceding href attribute, which belongs to
  // that link.
  std::string::size_type start = html.rfind("href=\"", end);
  if (start == std::string::npos) return "";
  // Skips the six characters of `href="`.
  start += 6;
  std::string href = html.substr(start, html.find('"', start) - start);
  std::string::size_type amp;
  while ((amp = href.find("&amp;")) != std::string::npos) href.replace(amp, 5, "&");
  return href;
}

TEST_F(ReceiverTest, PagesListSitesThenUploadsWithDownloadsAndEntries) {
  // Two sites, one of them "Q&A", to check that '&' in an id is escaped in pages and encoded in
  // links.
  receiver_test::write_file(dir_.path().string() + "/tokens.txt", "A7 t\nQ&A t\n");
  start({"--tokens", dir_.path().string() + "/tokens.txt"});
  // The text is 25 + 20000 = 20025 bytes. Divided by 1024 that is 19.556, shown below as "19.6
  // KiB".
  const std::string text = "line one <b>not bold</b>\n" + std::string(20000, 'a');
  const std::string archive = receiver_test::make_zip_with_python(
      {{"a.log", text}, {"S/b.log", "bee"}, {"<script>x</script>.log", "x"}});
  ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t", tool_body("A7_2024-05-06 07:08:09.zip", archive)),
            200);
  // A body that is not a ZIP is still stored with 200. It then shows on the site page as "Not a
  // readable ZIP".
  ASSERT_EQ(post_status("netbar_id=Q%26A&netbar_token=t", tool_body("broken.zip", "not a zip at all")), 200);
  // Two wrong-token refusals from the same address, so the site page can show them as one group
  // counted ">2 since ".
  ASSERT_EQ(post_status("netbar_id=Q%26A&netbar_token=wrong", tool_body("x.zip", "x")), 401);
  ASSERT_EQ(post_status("netbar_id=Q%26A&netbar_token=wrong", tool_body("x.zip", "x")), 401);
  // Only the site's own failures count in the overview; anyone can send a wrong token.
  ASSERT_EQ(post_status("netbar_id=Q%26A&netbar_token=t", tool_body("x.zip", "x", "other")), 400);

  const std::string sites = get_body(server_->port(), "/");
  for (const char* expected : {">A7</a>", ">Q&amp;A</a>", "2 sites", "(1 failed)"}) {
    EXPECT_NE(sites.find(expected), std::string::npos) << expected << "\n" << sites;
  }
  // The search "q&" must list Q&A even though its case differs, and must leave A7 out.
  EXPECT_NE(get_body(server_->port(), "/?q=q%26").find(">Q&amp;A</a>"), std::string::npos);
  EXPECT_EQ(get_body(server_->port(), "/?q=q%26").find(">A7</a>"), std::string::npos)
      << "search filters by site id";

  const std::string site = get_body(server_->port(), href_of(sites, "A7"));
  for (const char* expected : {"A7_2024-05-06 07-08-09.zip", ">a.log</a>", ">S/b.log</a>", "19.6 KiB",
                               "&lt;script&gt;x&lt;/script&gt;.log"}) {
    EXPECT_NE(site.find(expected), std::string::npos) << expected << "\n" << site;
  }
  // No raw "<script>" may appear anywhere on the page, only its escaped form.
  EXPECT_EQ(site.find("<script>"), std::string::npos) << "client-given names must be escaped";

  httplib::Client client("127.0.0.1", server_->port());
  // The download link text is "download " followed by the stored name.
  httplib::Result download = client.Get(href_of(site, "download A7_2024-05-06 07-08-09.zip").c_str());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_TRUE(download->body == archive) << "the download must be the stored bytes";

  // The entry page shows the unpacked text with its markup escaped. Its own download link must
  // give back the exact unpacked bytes.
  const std::string entry = get_body(server_->port(), href_of(site, "a.log"));
  EXPECT_NE(entry.find("line one &lt;b&gt;not bold&lt;/b&gt;"), std::string::npos) << entry;
  httplib::Result raw = client.Get(href_of(entry, "download a.log").c_str());
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->body == text) << "the entry's download must be its unpacked bytes";

  // The Q&A link is looked up by its escaped text.
  const std::string failing = get_body(server_->port(), href_of(sites, "Q&amp;A"));
  EXPECT_NE(failing.find("Not a readable ZIP"), std::string::npos) << failing;
  EXPECT_NE(failing.find("401 wrong token"), std::string::npos) << failing;
  EXPECT_NE(failing.find(">2 since "), std::string::npos) << "refusals are grouped per address\n" << failing;
  // The refused token value "wrong" must not appear as element text.
  EXPECT_EQ(failing.find("wrong<"), std::string::npos) << "the token never shows";

  // The query-style URL redirects with 302 to the path form.
  httplib::Result moved = client.Get("/?site=A7");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/sites/A7");
  // A site path holding an encoded "../.index.sqlite" and an unknown site both get 404.
  get_body(server_->port(), "/sites/A7/..%2F.index.sqlite", 404);
  get_body(server_->port(), "/sites/nobody", 404);
}

TEST_F(ReceiverTest, SitesWithNonAsciiOrSlashedIdsStayApartAndAreFoundBySearch) {
  // café-東京-01 and cafè-大阪-01 once shared one sanitised folder and row.
  const std::string tokyo = "caf\xc3\xa9-\xe6\x9d\xb1\xe4\xba\xac-01",
                    osaka = "caf\xc3\xa8-\xe5\xa4\xa7\xe9\x98\xaa-01";
  // The tokens file lists the raw ids, with UTF-8 bytes and a slash. The queries below send them
  // percent-encoded.
  receiver_test::write_file(dir_.path().string() + "/tokens.txt", tokyo + " t\n" + osaka + " t\na/b t\n");
  start({"--tokens", dir_.path().string() + "/tokens.txt"});
  const std::pair<std::string, std::string> uploads[] = {{"caf%C3%A9-%E6%9D%B1%E4%BA%AC-01", "tokyo"},
                                                         {"caf%C3%A8-%E5%A4%A7%E9%98%AA-01", "osaka"},
                                                         {"a%2Fb", "slash"}};
  std::map<std::string, std::string> sent;
  for (const auto& [query_id, content] : uploads) {
    // The sent archive is kept per site, to compare with the download from that site's page.
    sent[content] = receiver_test::make_zip_with_python({{"a.log", content}});
    ASSERT_EQ(
        post_status("netbar_id=" + query_id + "&netbar_token=t", tool_body(content + ".zip", sent[content])),
        200);
  }
  // An id not in the tokens file gets no row of its own.
  EXPECT_EQ(post_status("netbar_id=probe1&netbar_token=t", tool_body("x.zip", "x")), 401);

  const std::string sites = get_body(server_->port(), "/");
  EXPECT_NE(sites.find("3 sites"), std::string::npos) << sites;
  EXPECT_EQ(sites.find("probe1"), std::string::npos) << sites;
  for (const auto& [id, content] :
       {std::pair<std::string, std::string>{tokyo, "tokyo"}, {osaka, "osaka"}, {"a/b", "slash"}}) {
    // The raw id works as link text here because these ids contain no HTML-special characters.
    const std::string href = href_of(sites, id);
    ASSERT_FALSE(href.empty()) << id << "\n" << sites;
    const std::string page = get_body(server_->port(), href);
    EXPECT_NE(page.find(content + ".zip"), std::string::npos) << id << "\n" << page;
    const std::string archive = get_body(server_->port(), href_of(page, "download " + content + ".zip"));
    EXPECT_TRUE(archive == sent[content]) << id;
  }
  // Search matches non-ASCII text: the Tokyo site alone.
  const std::string found = get_body(server_->port(), "/?q=%E6%9D%B1%E4%BA%AC");
  EXPECT_NE(found.find(">" + tokyo + "</a>"), std::string::npos) << found;
  EXPECT_EQ(found.find(">" + osaka + "</a>"), std::string::npos) << found;
  EXPECT_NE(get_body(server_->port(), "/?q=caf%C3%A9").find(">" + tokyo + "</a>"), std::string::npos);

  const auto files = files_on_disk();
  // Each site folder is named by the percent-encoded form of the id, matching the query: "a/b"
  // becomes "a%2Fb".
  EXPECT_TRUE(files.count("data/caf%C3%A9-%E6%9D%B1%E4%BA%AC-01/tokyo.zip"));
  EXPECT_TRUE(files.count("data/caf%C3%A8-%E5%A4%A7%E9%98%AA-01/osaka.zip"));
  EXPECT_TRUE(files.count("data/a%2Fb/slash.zip"));
}

TEST_F(ReceiverTest, TokenIsCheckedBeforeTheSizeAndTheBody) {
  receiver_test::write_file(dir_.path().string() + "/tokens.txt", "A7 right\n");
  start({"--tokens", dir_.path().string() + "/tokens.txt", "--max-bytes", "1000"});
  const std::string big = tool_body("A7_x.zip", random_bytes(20000, 4));
  // With a 1000-byte limit, a body of more than 20000 bytes gets 401 with a wrong token and 413
  // only with the right one.
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=wrong", big), 401);
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=right", big), 413);

  // A refused body within the limit is read and dropped, so the connection stays usable and its bytes are
  // never taken for a request.
  httplib::Client client("127.0.0.1", server_->port());
  // Keep-alive makes the refused post and the accepted one below share one connection.
  client.set_keep_alive(true);
  // The full body is 1053 bytes; cut to 990 it fits under the limit. That it is no longer valid
  // multipart does not matter, because it is refused on the token.
  const std::string small = tool_body("A7_x.zip", random_bytes(900, 7)).substr(0, 990);
  httplib::Result refused = client.Post("/log/uploadNetbarLog?netbar_id=A7&netbar_token=wrong", small,
                                        "multipart/form-data; boundary=--boundary_ooXX");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  httplib::Result accepted =
      client.Post("/log/uploadNetbarLog?netbar_id=A7&netbar_token=right", tool_body("A7_y.zip", "y"),
                  "multipart/form-data; boundary=--boundary_ooXX");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  // Leftover body bytes read as the next request would make the server log "malformed".
  EXPECT_EQ(server_->output().find("malformed"), std::string::npos) << server_->output();

  // Headers of a body over the limit only, then wait: the 401 must come without the body, also to a
  // client that asks first.
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string head =
        "POST /log/uploadNetbarLog?netbar_id=A7&netbar_token=wrong HTTP/1.1\r\nHost: x\r\n" + expect +
        "Content-Type: multipart/form-data; boundary=--boundary_ooXX\r\nContent-Length: 5000\r\n\r\n";
    ASSERT_EQ(::send(sock, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // A 5-second receive timeout makes recv fail instead of hanging if the server waits for the
    // body.
    timeval timeout{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char reply[512] = {};
    ASSERT_GT(::recv(sock, reply, sizeof reply - 1, 0), 0) << expect;
    ::close(sock);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 401", 0), 0u) << reply;
    // The reply must close the connection, since the announced body was never read.
    EXPECT_NE(std::string(reply).find("Connection: close"), std::string::npos) << reply;
  }
  // Only A7_y.zip from the keep-alive part is stored.
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(ReceiverTest, LogNamesTheSiteOfEveryOutcomeInPlainText) {
  receiver_test::write_file(dir_.path().string() + "/tokens.txt", "A7 " + TOKEN + "\nB8 x\n");
  start({"--tokens", dir_.path().string() + "/tokens.txt", "--max-bytes", "3000"});
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=" + TOKEN_QUERY, tool_body("a.zip", "z")), 200);
  // B8 exists but gets A7's token, so the outcome is 401. The expected log text is "unknown site",
  // with the site named.
  EXPECT_EQ(post_status("netbar_id=B8&netbar_token=" + TOKEN_QUERY, tool_body("a.zip", "z")), 401);
  EXPECT_EQ(
      post_status("netbar_id=A7&netbar_token=" + TOKEN_QUERY, tool_body("a.zip", random_bytes(5000, 5))),
      413);
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=" + TOKEN_QUERY, tool_body("a.zip", "z", "other")), 400);
  // A browser asking for a compressed page: the log must not get the compressed bytes.
  httplib::Client client("127.0.0.1", server_->port());
  // Pages requested with gzip accepted; the log check below would catch compressed bytes written
  // to the log.
  ASSERT_TRUE(client.Get("/", {{"Accept-Encoding", "gzip, deflate"}}));
  ASSERT_TRUE(client.Get("/no/such/page", {{"Accept-Encoding", "gzip, deflate"}}));
  ASSERT_TRUE(client.Get("/healthz"));

  for (const char* expected :
       {"POST /log/uploadNetbarLog 200 site=A7 stored", "401 site=B8 unknown site",
        "413 site=A7 request too large", "400 site=A7 missing form part", "GET / 200", "GET /healthz 200"}) {
    EXPECT_TRUE(log_has(expected)) << expected << "\n" << server_->output();
  }
  const std::string log = server_->output();
  // Every log byte must be a newline or printable ASCII.
  for (unsigned char c : log)
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "non-text byte in the log\n" << log;
}

TEST_F(ReceiverTest, HealthVersionAndRefusalsAtStart) {
  start();
  httplib::Client client("127.0.0.1", server_->port());
  httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");

  std::string out;
  // LOG_RECEIVER_BINARY is the path of the built receiver, and --version must print a line
  // starting "log_receiver ".
  EXPECT_EQ(receiver_test::run_program({LOG_RECEIVER_BINARY, "--version"}, &out), 0);
  EXPECT_EQ(out.rfind("log_receiver ", 0), 0u) << out;

  // A second receiver on the same port fails at start and says why.
  const std::string port = std::to_string(server_->port());
  out.clear();
  // run_program captures only stdout, so the shell merges stderr in with 2>&1. Reusing the running
  // server's port must exit with 1.
  EXPECT_EQ(receiver_test::run_program({"sh", "-c",
                                        std::string(LOG_RECEIVER_BINARY) + " --port " + port + " --data " +
                                            dir_.path().string() + "/other 2>&1"},
                                       &out),
            1);
  EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  // ... and so does a second receiver on the same data folder.
  out.clear();
  // Port 0 avoids the port clash, so the failure comes only from sharing the data folder.
  EXPECT_EQ(
      receiver_test::run_program(
          {"sh", "-c", std::string(LOG_RECEIVER_BINARY) + " --port 0 --data " + data() + " 2>&1"}, &out),
      1);
  EXPECT_NE(out.find("in use by another log_receiver"), std::string::npos) << out;

  // A data folder that exists but cannot be written to is refused at start (root may write anywhere but
  // in /proc).
  out.clear();
  // /proc/1 exists but cannot be written even as root, so the write check is what fails.
  EXPECT_EQ(receiver_test::run_program(
                {"sh", "-c", std::string(LOG_RECEIVER_BINARY) + " --port 0 --data /proc/1 2>&1"}, &out),
            1);
  EXPECT_NE(out.find("cannot write in data folder"), std::string::npos) << out;
}

TEST_F(ReceiverTest, SighupReadsTheTokensAgainAndABadFileKeepsTheOldOnes) {
  const std::string tokens = dir_.path().string() + "/tokens.txt";
  receiver_test::write_file(tokens, "A7 first\n");
  start({"--tokens", tokens});
  const std::string body = tool_body("a.zip", "z");
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=second", body), 401);
  EXPECT_NE(server_->output().find("other users can read the tokens"), std::string::npos)
      << "the file is 0644";

  // Polls like log_has, at most 100 times 50 ms.
  auto wait_for_log = [&](const std::string& text) {
    for (int i = 0; i < 100 && server_->output().find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return server_->output().find(text) != std::string::npos;
  };
  // The file is rewritten before SIGHUP, so the reload reads the new token.
  receiver_test::write_file(tokens, "A7 second\n");
  ::kill(server_->pid(), SIGHUP);
  ASSERT_TRUE(wait_for_log("tokens file read again")) << server_->output();
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=second", body), 200);

  // A line with an extra field makes the reload fail as a whole. "second" must then still pass and
  // "third" must still be refused.
  receiver_test::write_file(tokens, "A7 third with-extra-field\n");
  ::kill(server_->pid(), SIGHUP);
  ASSERT_TRUE(wait_for_log("the previous table stays")) << server_->output();
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=second", body), 200);
  EXPECT_EQ(post_status("netbar_id=A7&netbar_token=third", body), 401);
}

TEST_F(ReceiverTest, UploadsBeyondTheCapGet503AndAnUnfinishedOneLeavesNoArchive) {
  // With one upload slot, a half-sent upload holds it.
  start({"--max-uploads", "1"});
  // Holds the only upload slot: headers and the start of the body, the rest never comes.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Headers plus the first 50000 body bytes are sent, while Content-Length announces the full
  // body.
  const std::string body = tool_body("A7_slow.zip", random_bytes(100000, 6));
  const std::string head =
      "POST /log/uploadNetbarLog?netbar_id=A7&netbar_token=t HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: multipart/form-data; boundary=--boundary_ooXX\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 50000);
  ASSERT_EQ(::send(sock, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // The pause gives the server time to take the slot before the second upload arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(post_status("netbar_id=B8&netbar_token=t", tool_body("b.zip", "z")), 503);
  ::close(sock);  // the slow upload is dropped half way
  bool stored = false;
  // Retries for about 5 seconds until the freed slot accepts an upload.
  for (int i = 0; i < 100 && !stored; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = post_status("netbar_id=B8&netbar_token=t", tool_body("b.zip", "z")) == 200;
  }
  EXPECT_TRUE(stored) << "the slot comes back once the dropped upload is gone";
  const auto files = files_on_disk();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("data/B8/b.zip"), 1u) << "no half archive under a stored name";
  // files_on_disk hides dot-files, so the data folder is listed directly to find any leftover
  // ".incoming-" file.
  for (const auto& entry : fs::directory_iterator(data())) {
    EXPECT_NE(entry.path().filename().string().rfind(".incoming-", 0), 0u) << entry.path();
  }
}

TEST_F(ReceiverTest, OldestArchivesArePrunedOverTheSizeCapAndTheIndexCanBeRebuilt) {
  // Three 1000-byte archives make 3000 bytes, over the 2500 cap. Dropping the oldest leaves 2000.
  start({"--max-total-bytes", "2500", "--prune-every", "1"});
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(post_status("netbar_id=A7&netbar_token=t",
                          tool_body("u" + std::to_string(i) + ".zip", random_bytes(1000, i))),
              200);
    // Over a second apart, so the receive times differ even at one-second resolution.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // distinct receive times, in order
  }
  bool pruned = false;
  // Waits up to 6 seconds for the pruner.
  for (int i = 0; i < 60 && !pruned; ++i) {
    pruned = files_on_disk().size() == 2;
    if (!pruned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(pruned) << server_->output();
  EXPECT_EQ(files_on_disk().count("data/A7/u0.zip"), 0u) << "the oldest goes first";
  std::string page = get_body(server_->port(), "/sites/A7");
  EXPECT_EQ(page.find("u0.zip"), std::string::npos);
  EXPECT_NE(page.find("u2.zip"), std::string::npos);
  // Stopping and resetting before restarting means TearDown never handles this server.
  server_->stop();
  server_.reset();

  // Removes the index database with its WAL and shared-memory files, so --reindex must rebuild the
  // rows from the files alone.
  fs::remove(data() + "/.index.sqlite");
  fs::remove(data() + "/.index.sqlite-wal");
  fs::remove(data() + "/.index.sqlite-shm");
  start({"--reindex"});
  page = get_body(server_->port(), "/sites/A7");
  EXPECT_NE(page.find("u1.zip"), std::string::npos) << page;
  EXPECT_NE(page.find("u2.zip"), std::string::npos) << page;
  server_->stop();
  server_.reset();

  // Rebuilt rows take the files' times: an archive written 40 days ago goes with --keep-days 30.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(40 * 24);
  // Sets u1's write time 40 days back, before a restart with --keep-days 30.
  fs::last_write_time(data() + "/A7/u1.zip", old_time);
  start({"--reindex", "--keep-days", "30"});
  bool aged_out = false;
  for (int i = 0; i < 60 && !aged_out; ++i) {
    // u1 must be deleted, while u2, written just now, stays.
    aged_out = files_on_disk().count("data/A7/u1.zip") == 0;
    if (!aged_out) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(aged_out) << server_->output();
  EXPECT_EQ(files_on_disk().count("data/A7/u2.zip"), 1u);
  page = get_body(server_->port(), "/sites/A7");
  EXPECT_EQ(page.find("u1.zip"), std::string::npos) << page;
}

}  // namespace
