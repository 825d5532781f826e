// The pieces of the operator's console on their own: the client's address behind trusted proxies, the PCs'
// code page, download names, the accounts file, the login gate (sessions, rate limit, logout, expiry) and
// the site folders of the data folder.
// The operator test drives the same through HTTP against the real receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/log_receiver/client_address.h"
#include "tools/log_receiver/code_page.h"
#include "tools/log_receiver/operators.h"
#include "tools/log_receiver/session.h"
#include "tools/log_receiver/storage.h"

namespace {

using receiver::trusted_proxies_t;

// Builds a trusted-proxy list from network strings. A network that add refuses is reported as a
// test failure with its error, but the loop goes on, so the later cases still run with the rest.
trusted_proxies_t proxies(const std::vector<std::string>& networks) {
  trusted_proxies_t out;
  for (const std::string& n : networks) {
    std::string error;
    EXPECT_TRUE(out.add(n, error)) << n << ": " << error;
  }
  return out;
}

TEST(ClientAddress, TheRightMostAddressNotTrustedIsTheClient) {
  const trusted_proxies_t trusted = proxies({"127.0.0.1", "10.0.0.0/8", "::1/128", "192.168.4.0/22"});
  struct case_t {
    const char* peer;
    std::vector<std::string> forwarded;
    const char* client;
  };
  const case_t cases[] = {
      {"198.51.100.1", {"203.0.113.7"}, "198.51.100.1"},  // not a proxy: the header is the client's to forge
      {"127.0.0.1", {}, "127.0.0.1"},                     // a proxy that names nobody
      {"127.0.0.1", {"203.0.113.7"}, "203.0.113.7"},
      {"127.0.0.1", {"1.1.1.1, 203.0.113.7"}, "203.0.113.7"},    // the left one is what the client sent
      {"127.0.0.1", {"203.0.113.7, 10.1.2.3"}, "203.0.113.7"},   // a second trusted hop is passed over
      {"127.0.0.1", {"1.1.1.1", "203.0.113.9"}, "203.0.113.9"},  // two header lines are one list
      {"127.0.0.1", {"junk, 203.0.113.7"}, "203.0.113.7"},
      {"127.0.0.1", {"203.0.113.7, junk"}, "127.0.0.1"},  // the walk ends at what it cannot read
      {"127.0.0.1", {"10.0.0.5"}, "10.0.0.5"},            // every hop trusted: the left-most
      {"127.0.0.1", {" 203.0.113.7:4711 "}, "203.0.113.7"},
      {"::1", {"[2001:db8::5]:1234"}, "2001:db8::5"},
      {"::1", {"2001:DB8:0:0::6"}, "2001:db8::6"},
      {"::1", {"::ffff:203.0.113.8"}, "203.0.113.8"},
      {"192.168.7.255", {"203.0.113.7"}, "203.0.113.7"},  // inside a /22
      {"192.168.8.0", {"203.0.113.7"}, "192.168.8.0"},    // just outside it
  };
  for (const case_t& c : cases) EXPECT_EQ(trusted.client(c.peer, c.forwarded), c.client) << c.peer;
  EXPECT_TRUE(trusted.trusts("::ffff:10.9.9.9"));
  EXPECT_FALSE(trusted.trusts("::2"));
}

TEST(ClientAddress, MalformedNetworksAreRefused) {
  for (const char* bad :
       {"10.0.0.0/33", "::/129", "example.org/8", "10.0.0.0/", "10.0.0.0/-1", "", "1.2.3/8"}) {
    trusted_proxies_t p;
    std::string error;
    EXPECT_FALSE(p.add(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(CodePage, TextThatIsNotUtf8IsDecodedFromTheCodePage) {
  std::string error;
  // The code page is process-wide state set here and read by pc_text, so every check below depends
  // on 936 having been accepted.
  ASSERT_TRUE(receiver::set_pc_code_page(936, error)) << error;
  EXPECT_EQ(receiver::pc_text("\xc4\xe3\xba\xc3.log"), "\xe4\xbd\xa0\xe5\xa5\xbd.log");  // GBK "你好"
  EXPECT_EQ(receiver::pc_text("caf\xc3\xa9"), "caf\xc3\xa9");                            // UTF-8 stays
  // A byte GBK does not map, and a lead byte cut by the end, each become U+FFFD.
  EXPECT_EQ(receiver::pc_text("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(receiver::pc_text("\xc4\xe3\xba"), "\xe4\xbd\xa0\xef\xbf\xbd");
  // UTF-8 whose last character was cut by the view's limit is UTF-8, not GBK.
  EXPECT_EQ(receiver::pc_text("ok \xe4\xbd\xa0\xe5\xa5", true), "ok \xe4\xbd\xa0");
  // decode_code_page takes its code page per call, apart from the one pc_text uses.
  EXPECT_EQ(receiver::decode_code_page("\xe9t\xe9", 1252, error), "\xc3\xa9t\xc3\xa9");
  // A code page that cannot be set is refused and leaves the earlier choice, 936, in place.
  EXPECT_FALSE(receiver::set_pc_code_page(64999, error));
  EXPECT_EQ(receiver::pc_code_page(), 936);
}

TEST(CodePage, Utf8IsCheckedStrictly) {
  // valid_utf8 must refuse each of these byte strings, while the empty string and the well-formed
  // ones below pass.
  for (const char* bad :
       {"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\xc3", "\x80"})
    EXPECT_FALSE(receiver::valid_utf8(bad)) << bad;
  for (const char* good :
       {"", "plain", "\xc3\xa9", "\xe6\x9d\xb1\xe4\xba\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbd"})
    EXPECT_TRUE(receiver::valid_utf8(good)) << good;
}

TEST(CodePage, DownloadNamesCarryUnicodeAndAnAsciiFallback) {
  // ASCII names such as client.log go into filename as they are. A name with non-ASCII bytes, or
  // with the quote and space of entry-4, is replaced there by the entry id plus the name's
  // extension (entry-3.log), or by the bare id when the name has no extension (entry-5). filename*
  // carries the name percent-encoded as UTF-8 in every case shown.
  EXPECT_EQ(receiver::content_disposition("client.log", "entry-1"),
            "attachment; filename=\"client.log\"; filename*=UTF-8''client.log");
  EXPECT_EQ(receiver::content_disposition("\xe5\xae\xa2\xe6\x88\xb7.log", "entry-3"),
            "attachment; filename=\"entry-3.log\"; filename*=UTF-8''%E5%AE%A2%E6%88%B7.log");
  EXPECT_EQ(receiver::content_disposition("a\"b c.log", "entry-4"),
            "attachment; filename=\"entry-4.log\"; filename*=UTF-8''a%22b%20c.log");
  EXPECT_EQ(receiver::content_disposition("\xe6\x97\xa5\xe5\xbf\x97", "entry-5"),
            "attachment; filename=\"entry-5\"; filename*=UTF-8''%E6%97%A5%E5%BF%97");
}

// Writes text to path, replacing any earlier file, and returns the path as a string for the calls
// that take one.
std::string write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path.string();
}

TEST(Operators, AccountsFileHoldsYescryptHashesThatVerify) {
  test_support::temp_folder_t dir;
  std::string error;
  const std::string hash = receiver::hash_password("correct horse", error);
  // rfind with position 0 checks only the prefix, so the hash must start with $y$.
  ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash << error;
  EXPECT_NE(receiver::hash_password("correct horse", error), hash) << "each hash has its own salt";
  receiver::operator_table_t table;
  // The file mixes a comment line, an empty line and a CRLF line end, all of which load must
  // accept.
  ASSERT_TRUE(table.load(write(dir.path() / "ops", "# accounts\n\nanna " + hash + "\r\n"), error)) << error;
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.verify("anna", "correct horse"));
  EXPECT_FALSE(table.verify("anna", "correct horse "));
  EXPECT_FALSE(table.verify("bert", "correct horse"));
  // Each file breaks one rule: a name without a hash, an extra field, a space in the name, a hash
  // of another scheme, a duplicate name, or a name of markup characters. The error text must never
  // echo the hash.
  for (const std::string& bad : std::vector<std::string>{
           "anna\n", "anna " + hash + " extra\n", "an na " + hash + "\n", "anna $6$salt$abc\n",
           "anna " + hash + "\nanna " + hash + "\n", "<script> " + hash + "\n"}) {
    receiver::operator_table_t t;
    error.clear();
    EXPECT_FALSE(t.load(write(dir.path() / "bad", bad), error)) << bad;
    EXPECT_EQ(error.find(hash), std::string::npos) << "a message never shows a hash: " << error;
  }
}

// A request body from a string.
class string_body_t : public receiver::http_body_t {
 public:
  explicit string_body_t(std::string text) : text_(std::move(text)) {}
  // Hands out the next at most size bytes and advances at_; once the text is used up it returns 0,
  // and complete() is then true.
  long read(char* data, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    std::copy(text_.data() + at_, text_.data() + at_ + n, data);
    at_ += n;
    return static_cast<long>(n);
  }
  bool complete() const override { return at_ == text_.size(); }
  std::string failure() const override { return {}; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// What one call to the gate left: the response, whether the gate answered the request itself
// (true) or let it through to the pages (false), and the operator it reports as signed in.
struct exchange_t {
  receiver::http_response_t res;
  bool answered = false;
  std::string signed_in;
};

exchange_t ask(receiver::access_gate_t& gate, const std::string& method, const std::string& target,
               const std::string& body = "", const std::string& cookie = "",
               const std::string& from = "10.0.0.1") {
  receiver::http_request_t req;
  req.method = method;
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos)
    req.params = receiver::parse_query(target.substr(target.find('?') + 1));
  req.remote = from;
  if (!cookie.empty()) req.headers.emplace_back("Cookie", "theme=dark; " + cookie);
  string_body_t b(body);
  exchange_t out;
  out.answered = gate.answer(req, b, out.res, out.signed_in);
  return out;
}

// Returns the first header of exactly that name (case matters here), or empty.
std::string header(const receiver::http_response_t& res, const std::string& name) {
  for (const auto& h : res.headers)
    if (h.first == name) return h.second;
  return {};
}

// "name=value" of the session cookie a login set.
std::string session_of(const receiver::http_response_t& res) {
  const std::string set = header(res, "Set-Cookie");
  // Cuts off the attributes after the first ';'. For example, "name=value; HttpOnly" gives
  // "name=value", ready to send back in a Cookie header.
  return set.substr(0, set.find(';'));
}

TEST(LoginGate, WithoutAccountsThePagesAreClosedUnlessOpened) {
  receiver::operator_registry_t none("");
  // In closed mode with no accounts the gate answers 403 itself; in open mode it answers nothing,
  // so the request reaches the page.
  receiver::access_gate_t closed(receiver::page_access_t::closed, &none, false);
  exchange_t e = ask(closed, "GET", "/");
  EXPECT_TRUE(e.answered);
  EXPECT_EQ(e.res.status, 403);
  receiver::access_gate_t open(receiver::page_access_t::open, &none, false);
  EXPECT_FALSE(ask(open, "GET", "/sites/A7").answered);
}

TEST(LoginGate, LoginSessionLogoutRateLimitAndExpiry) {
  test_support::temp_folder_t dir;
  std::string error;
  const std::string file =
      write(dir.path() / "ops", "anna " + receiver::hash_password("pw one", error) + "\n");
  receiver::operator_registry_t operators(file);
  ASSERT_TRUE(operators.reload(error)) << error;
  receiver::session_limits_t limits;
  limits.failures_allowed = 3;
  receiver::access_gate_t gate(receiver::page_access_t::accounts, &operators, true, limits);
  // The clock is pinned at 1000000 so that the window and lifetime steps below can be placed
  // exactly.
  gate.set_clock_for_tests(1000000);

  // A page without a session leads to the login form, which comes back to the page; the API says 401.
  exchange_t e = ask(gate, "GET", "/sites/A7?page=2");
  EXPECT_EQ(e.res.status, 303);
  // next holds the whole original target percent-encoded, query included: /sites/A7?page=2 becomes
  // %2Fsites%2FA7%3Fpage%3D2.
  EXPECT_EQ(header(e.res, "Location"), "/login?next=%2Fsites%2FA7%3Fpage%3D2");
  EXPECT_EQ(ask(gate, "GET", "/api/crashes").res.status, 401);
  EXPECT_EQ(ask(gate, "GET", "/login?next=/sites/A7").res.status, 200);

  // In the form body '+' stands for a space, so the password sent is "pw one".
  e = ask(gate, "POST", "/login", "name=anna&password=pw+one&next=%2Fsites%2FA7");
  EXPECT_EQ(e.res.status, 303);
  EXPECT_EQ(header(e.res, "Location"), "/sites/A7");
  const std::string set = header(e.res, "Set-Cookie");
  for (const char* flag : {"HttpOnly", "SameSite=Strict", "Secure", "Path=/"})
    EXPECT_NE(set.find(flag), std::string::npos) << set;
  const std::string session = session_of(e.res);
  e = ask(gate, "GET", "/", "", session);
  // With a valid session the gate lets the request pass (answered false) and names who is signed
  // in. A cookie with one character appended is unknown, so the gate answers again.
  EXPECT_FALSE(e.answered);
  EXPECT_EQ(e.signed_in, "anna");
  EXPECT_TRUE(ask(gate, "GET", "/", "", session + "0").answered) << "a made-up cookie is no session";

  // An off-site "next" is not followed.
  EXPECT_EQ(header(ask(gate, "POST", "/login", "name=anna&password=pw+one&next=%2F%2Fevil.example").res,
                   "Location"),
            "/");

  // Failures from one address: after three, even the right password is refused until the window ends;
  // another address is not held up.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ask(gate, "POST", "/login", "name=anna&password=nope", "", "10.9.9.9").res.status, 401);
  EXPECT_EQ(ask(gate, "POST", "/login", "name=anna&password=pw+one", "", "10.9.9.9").res.status, 429);
  EXPECT_EQ(ask(gate, "POST", "/login", "name=anna&password=pw+one", "", "10.9.9.8").res.status, 303);
  // Moving the clock by exactly failure_window_seconds is enough for the window to end.
  gate.set_clock_for_tests(1000000 + limits.failure_window_seconds);
  EXPECT_EQ(ask(gate, "POST", "/login", "name=anna&password=pw+one", "", "10.9.9.9").res.status, 303);

  // Logout ends the session and clears the cookie.
  e = ask(gate, "POST", "/logout", "", session);
  EXPECT_EQ(e.res.status, 303);
  EXPECT_NE(header(e.res, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  // After logout the old cookie is answered like a request without a session.
  EXPECT_TRUE(ask(gate, "GET", "/", "", session).answered);

  // A session ends with its lifetime, and with its account.
  const std::string second = session_of(ask(gate, "POST", "/login", "name=anna&password=pw+one").res);
  EXPECT_FALSE(ask(gate, "GET", "/", "", second).answered);
  // The second session began at 1000000 + failure_window_seconds, so moving the clock by
  // lifetime_seconds from there ends it.
  gate.set_clock_for_tests(1000000 + limits.failure_window_seconds + limits.lifetime_seconds);
  EXPECT_TRUE(ask(gate, "GET", "/", "", second).answered);
  const std::string third = session_of(ask(gate, "POST", "/login", "name=anna&password=pw+one").res);
  EXPECT_FALSE(ask(gate, "GET", "/", "", third).answered);
  // The file is rewritten with another account only; after reload, the session of the account that
  // disappeared ends without waiting for expiry.
  write(dir.path() / "ops", "bert " + receiver::hash_password("pw two", error) + "\n");
  ASSERT_TRUE(operators.reload(error)) << error;
  EXPECT_TRUE(ask(gate, "GET", "/", "", third).answered);
}

}  // namespace

namespace {

using receiver::site_folder_name;

std::string folder_site(const std::string& root, const std::string& folder) {
  std::string site;
  return receiver::site_from_folder(root, folder, site) ? site : std::string("<none>");
}

// Stores bytes as one upload for site through the store's begin, write and commit steps. It
// succeeds only when the committed upload reports the same site.
bool store_one(const receiver::folder_archive_store_t& store, const std::string& site,
               const std::string& bytes, std::string& error) {
  auto temp = store.begin(error);
  if (!temp || !temp->write(bytes.data(), bytes.size())) return false;
  receiver::stored_upload_t out;
  return store.commit(*temp, site, "a.zip", nullptr, out, error) && out.site == site;
}

}  // namespace

TEST(SiteFolders, EveryIdHasItsOwnFolderAndOldNamesStay) {
  // These two 131-byte ids differ only in their last byte, yet each must get its own folder of at
  // most 120 bytes.
  const std::string long_a = std::string(130, 'x') + "a", long_b = std::string(130, 'x') + "b";
  const std::string ids[] = {"A7",
                             "caf\xc3\xa9-\xe6\x9d\xb1\xe4\xba\xac-01",
                             "caf\xc3\xa8-\xe5\xa4\xa7\xe9\x98\xaa-01",
                             "caf__-______-01",
                             "c:d",
                             "c-d",
                             "a b",
                             " a",
                             "a ",
                             "..",
                             ".",
                             "a..b",
                             "a.b",
                             "50%",
                             "5%25",
                             "%",
                             "a/b",
                             "a_b",
                             "x\x01",
                             "x\xff",
                             long_a,
                             long_b};
  std::set<std::string> folders;
  for (const std::string& id : ids) {
    const std::string folder = site_folder_name(id);
    // Every folder name must be new, at most 120 bytes, and must not start with a dot. It must
    // hold no '/' and no "..", and no byte below 0x21 except the space.
    EXPECT_TRUE(folders.insert(folder).second) << id << " shares " << folder;
    EXPECT_LE(folder.size(), 120u) << id;
    EXPECT_NE(folder[0], '.') << id;
    EXPECT_EQ(folder.find('/'), std::string::npos) << id;
    EXPECT_EQ(folder.find(".."), std::string::npos) << id;
    for (unsigned char c : folder) EXPECT_TRUE(c > 0x20 || c == ' ') << id;
    // Ids of 120 bytes or more may get a shortened folder that does not decode back on its own, so
    // the round trip is checked only for shorter ids.
    if (id.size() < 120) {
      EXPECT_EQ(folder_site("", folder), id) << folder;
    }
  }
  // Names the earlier versions made (sanitised ids) are the folders of the same ids, so old data folders
  // keep their sites.
  for (const char* old : {"A7", "caf__-______-01", "c-d", "a b", "x(1),y@z+w", "a.b"}) {
    EXPECT_EQ(site_folder_name(old), old);
    EXPECT_EQ(receiver::sanitise_name(old, ""), old);
  }
  // ':' becomes %3A in upper-case hex. Since each id has a single spelling, the lower-case %3a
  // form is refused, as are broken escapes and an escaped dot.
  EXPECT_EQ(site_folder_name("c:d"), "c%3Ad");
  EXPECT_EQ(folder_site("", "%zz"), "<none>");
  EXPECT_EQ(folder_site("", "c%3ad"), "<none>") << "one spelling per id";
  EXPECT_EQ(folder_site("", "%2E."), "<none>");
}

TEST(SiteFolders, StoreKeepsEachIdApartAndFindsOldFolders) {
  test_support::temp_folder_t dir;
  const std::string root = (dir.path() / "data").string();
  // This existing folder must come back as a site under its own name, holding its old archive.
  std::filesystem::create_directories(root + "/caf__-______-01");  // a folder of the earlier version
  std::ofstream(root + "/caf__-______-01/old.zip") << "old";
  receiver::folder_archive_store_t store(root, false);
  std::string error;
  std::size_t temporaries = 0;
  ASSERT_TRUE(store.prepare(error, temporaries)) << error;
  const std::string tokyo = "caf\xc3\xa9-\xe6\x9d\xb1\xe4\xba\xac-01",
                    osaka = "caf\xc3\xa8-\xe5\xa4\xa7\xe9\x98\xaa-01";
  const std::string long_a = std::string(130, 'x') + "a", long_b = std::string(130, 'x') + "b";
  for (const std::string& id : {tokyo, osaka, long_a, long_b}) {
    ASSERT_TRUE(store_one(store, id, "bytes of " + id, error)) << id << ": " << error;
  }
  std::vector<std::string> sites = store.sites();
  std::sort(sites.begin(), sites.end());
  // The sites are five: the old folder and the four new ids.
  std::vector<std::string> expected = {"caf__-______-01", tokyo, osaka, long_a, long_b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sites, expected);
  for (const std::string& id : expected) {
    const auto files = store.list(id);
    ASSERT_EQ(files.size(), 1u) << id;
    EXPECT_EQ(files[0].site, id);
    char buffer[256];
    // Reads from offset 0; a read that returns n <= 0 compares as an empty string.
    const long n = store.read(id, files[0].file_name, 0, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), id == "caf__-______-01" ? "old" : "bytes of " + id);
  }
  // A long id's short folder holds its id; another id that would land there is refused, never mixed in.
  const std::string folder = site_folder_name(long_a);
  // Overwriting .site-id makes the long id's folder claim another id, so a further upload for
  // long_a is refused with an error naming another site id.
  std::ofstream(root + "/" + folder + "/.site-id", std::ios::trunc) << "someone else";
  EXPECT_FALSE(store_one(store, long_a, "more", error));
  EXPECT_NE(error.find("another site id"), std::string::npos) << error;
  // Removing the last archive of a long id removes its folder.
  std::ofstream(root + "/" + folder + "/.site-id", std::ios::trunc) << long_a;
  ASSERT_TRUE(store.remove(long_b, store.list(long_b)[0].file_name));
  // long_b's folder goes away together with its only archive.
  EXPECT_FALSE(std::filesystem::exists(root + "/" + site_folder_name(long_b)));
}
