// Against a real S3-compatible gateway: CTest starts one (scripts/cluster/with.sh ceph) and passes its
// address and credentials in the environment.
#include "tools/log_receiver/s3/s3_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace receiver::s3 {
namespace {

// Seeded, so a failing comparison reproduces from run to run; each 32-bit draw is truncated to one
// char.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// A file holding bytes, open for reading from its start.
struct temp_file_t {
  int fd = -1;
  // The name is unlinked at once, so the file goes away when fd is closed. The write leaves the
  // position at the end, and put_new reads from the current position, hence the rewind to 0.
  explicit temp_file_t(const std::string& bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "s3_client_test.XXXXXX").string();
    fd = mkstemp(name.data());
    unlink(name.c_str());
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
  }
  ~temp_file_t() { close(fd); }
};

class S3ClientTest : public ::testing::Test {
 protected:
  // The bucket name carries the process id so that concurrent runs of the suite use separate
  // buckets; every fixture test writes into it.
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("AWS_ENDPOINT_URL"), nullptr) << "run through scripts/cluster/with.sh ceph";
    bucket_ = "s3-client-test-" + std::to_string(getpid());
    s3_options_t options;
    std::string error;
    ASSERT_TRUE(complete_from_environment(options, error)) << error;
    s3_client_t client(options);
    ASSERT_TRUE(client.create_bucket(bucket_, error)) << error;
  }

  // Options are completed afresh for each client, so a test may alter its copy (as the credentials
  // test does) without touching the others.
  static s3_options_t options() {
    s3_options_t o;
    std::string error;
    EXPECT_TRUE(complete_from_environment(o, error)) << error;
    return o;
  }

  // Concatenates every piece the sink receives. A missing object yields an empty string, with
  // found_out telling that apart from an empty range.
  std::string get(s3_client_t& client, const std::string& key, std::uint64_t offset = 0,
                  std::uint64_t length = 0, bool* found_out = nullptr) {
    std::string out, error;
    bool found = false;
    EXPECT_TRUE(client.get_range(
        bucket_, key, offset, length,
        [&](const char* data, std::size_t n) {
          out.append(data, n);
          return true;
        },
        found, error))
        << error;
    if (found_out) *found_out = found;
    return out;
  }

  static std::string bucket_;
};
std::string S3ClientTest::bucket_;

// Sets variables for one scope and puts back what was there (the store's own address is in them).
struct environment_guard_t {
  // All five variables that complete_from_environment reads are saved, so each is restored or
  // unset again even when a case below unset it.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  environment_guard_t() {
    for (const char* name : {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                             "AWS_DEFAULT_REGION"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~environment_guard_t() {
    for (const auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
};

TEST(S3Options, FromEnvironmentWhereOptionsLeaveGaps) {
  environment_guard_t guard;
  struct case_t {
    const char *endpoint, *key, *secret;
    s3_options_t given;
    bool ok;
    std::string expect_endpoint, expect_key, error_part;
  };
  // Row by row: a trailing slash is dropped from the endpoint, and non-empty given options win
  // over the environment. An empty given region is still filled from AWS_DEFAULT_REGION, because
  // AWS_REGION is unset. No endpoint, a non-http scheme, a path, or a missing key or secret each
  // fail with the named word in the error.
  const case_t cases[] = {
      {"http://127.0.0.1:9/", "K", "S", {}, true, "http://127.0.0.1:9", "K", ""},
      {"http://env:1", "K", "S", {"https://given:2", "", "GK", "GS"}, true, "https://given:2", "GK", ""},
      {nullptr, "K", "S", {}, false, "", "", "endpoint"},
      {"ftp://h", "K", "S", {}, false, "", "", "http"},
      {"http://h/bucket", "K", "S", {}, false, "", "", "path"},
      {"http://h", nullptr, "S", {}, false, "", "", "credentials"},
      {"http://h", "K", nullptr, {}, false, "", "", "credentials"},
  };
  for (const auto& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("AWS_ENDPOINT_URL", c.endpoint);
    set("AWS_ACCESS_KEY_ID", c.key);
    set("AWS_SECRET_ACCESS_KEY", c.secret);
    set("AWS_REGION", nullptr);
    set("AWS_DEFAULT_REGION", "eu-central-1");
    s3_options_t o = c.given;
    std::string error;
    EXPECT_EQ(complete_from_environment(o, error), c.ok) << (c.endpoint ? c.endpoint : "(none)");
    if (c.ok) {
      EXPECT_EQ(o.endpoint, c.expect_endpoint);
      EXPECT_EQ(o.access_key, c.expect_key);
      EXPECT_EQ(o.region, "eu-central-1");
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

TEST(S3Options, KeysAreEncodedAsSigned) {
  // Space, '+' and '%' become %20, %2B and %25, while '~', '_', '.', '-' and '/' stay as they are.
  // A literal '%' is therefore encoded again, not taken as an escape.
  EXPECT_EQ(encode_key("day/2026-12-17/a b+c~_.-%.zip"), "day/2026-12-17/a%20b%2Bc~_.-%25.zip");
  // Bytes above 0x7f are escaped one by one with uppercase hex digits.
  EXPECT_EQ(encode_key("caf\xc3\xa9"), "caf%C3%A9");
}

TEST_F(S3ClientTest, CreatingABucketTwiceIsNoError) {
  s3_client_t client(options());
  std::string error;
  // The bucket already exists from SetUpTestSuite, so this is the second creation by the same
  // account.
  EXPECT_TRUE(client.create_bucket(bucket_, error)) << error;
}

TEST_F(S3ClientTest, PutStreamsFromADescriptorAndNeverReplaces) {
  s3_client_t client(options());
  // first is 3 MiB plus 17 bytes (3145745), a size that is not a whole number of any power-of-two
  // buffer.
  const std::string first = random_bytes((3 << 20) + 17, 1), second = random_bytes(1000, 2);
  std::string error;
  {
    temp_file_t file(first);
    ASSERT_EQ(client.put_new(bucket_, "site/a.zip", file.fd, first.size(), error), put_result_t::stored)
        << error;
  }
  // Both a different body and an identical one are refused. error is never cleared here, so
  // expecting it empty shows that a taken result writes nothing into it.
  for (const std::string* bytes : {&second, &first}) {
    temp_file_t file(*bytes);
    EXPECT_EQ(client.put_new(bucket_, "site/a.zip", file.fd, bytes->size(), error), put_result_t::taken)
        << error;
    EXPECT_EQ(error, "");
  }
  // The stored bytes are still those of the first put.
  EXPECT_TRUE(get(client, "site/a.zip") == first);
  s3_object_t object;
  bool found = false;
  ASSERT_TRUE(client.head(bucket_, "site/a.zip", object, found, error)) << error;
  EXPECT_TRUE(found);
  EXPECT_EQ(object.size, first.size());
  EXPECT_FALSE(object.etag.empty());

  // An empty object is an object too.
  temp_file_t empty("");
  // A size of 0 must still create the object: stored, and head then reports size 0.
  EXPECT_EQ(client.put_new(bucket_, "site/empty.zip", empty.fd, 0, error), put_result_t::stored) << error;
  ASSERT_TRUE(client.head(bucket_, "site/empty.zip", object, found, error)) << error;
  EXPECT_TRUE(found);
  EXPECT_EQ(object.size, 0u);
}

TEST_F(S3ClientTest, RangedReadsGiveExactlyTheirBytes) {
  s3_client_t client(options());
  const std::string bytes = random_bytes(200000, 3);
  temp_file_t file(bytes);
  std::string error;
  ASSERT_EQ(client.put_new(bucket_, "ranges/r.zip", file.fd, bytes.size(), error), put_result_t::stored)
      << error;
  struct range_t {
    std::uint64_t offset, length;
  };
  // Cases: the first byte, the whole object, the last byte, a span across 64 KiB, the tail from
  // 150000 (50000 bytes), and a range running past the end. The last is clipped by n to min(100,
  // 200000 - 199990) = 10 bytes.
  for (range_t r : {range_t{0, 1}, range_t{0, 0}, range_t{199999, 1}, range_t{65536, 70000},
                    range_t{150000, 0}, range_t{199990, 100}}) {
    bool found = false;
    std::string got = get(client, "ranges/r.zip", r.offset, r.length, &found);
    EXPECT_TRUE(found);
    std::uint64_t n =
        r.length ? std::min<std::uint64_t>(r.length, bytes.size() - r.offset) : bytes.size() - r.offset;
    EXPECT_TRUE(got == bytes.substr(r.offset, n))
        << r.offset << "+" << r.length << ": " << got.size() << " bytes";
  }
  bool found = true;
  // An offset equal to the size gives no bytes, yet the object is found and get_range succeeds.
  EXPECT_EQ(get(client, "ranges/r.zip", 200000, 10, &found), "");
  EXPECT_TRUE(found);
  // A missing key is not an error either: get_range returns true with found false.
  EXPECT_EQ(get(client, "ranges/missing.zip", 0, 10, &found), "");
  EXPECT_FALSE(found);

  // A reader that stops fails the read.
  bool stopped_found = false;
  // A sink that returns false on its first piece makes get_range return false, with "stopped" in
  // the error.
  EXPECT_FALSE(client.get_range(
      bucket_, "ranges/r.zip", 0, 0, [](const char*, std::size_t) { return false; }, stopped_found, error));
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;
}

TEST_F(S3ClientTest, RemoveThenTheNameIsFreeAgain) {
  s3_client_t client(options());
  temp_file_t file("abc");
  std::string error;
  ASSERT_EQ(client.put_new(bucket_, "rm/x", file.fd, 3, error), put_result_t::stored) << error;
  EXPECT_TRUE(client.remove(bucket_, "rm/x", error)) << error;
  s3_object_t object;
  bool found = true;
  // After remove, head succeeds with found false rather than failing.
  ASSERT_TRUE(client.head(bucket_, "rm/x", object, found, error)) << error;
  EXPECT_FALSE(found);
  EXPECT_TRUE(client.remove(bucket_, "rm/x", error)) << error;  // gone already: no error
  temp_file_t again("defg");
  // The name is free again, so If-None-Match lets the new body be stored.
  EXPECT_EQ(client.put_new(bucket_, "rm/x", again.fd, 4, error), put_result_t::stored) << error;
  EXPECT_EQ(get(client, "rm/x"), "defg");
}

TEST_F(S3ClientTest, ListPagesThroughAPrefixWithAwkwardNames) {
  s3_client_t client(options());
  // The names exercise a space, XML-special characters that a listing response must escape,
  // non-ASCII bytes with '+', and a literal "%20" that must come back undecoded. Each object's
  // size is its index plus one, so a size identifies its name.
  const std::vector<std::string> inside = {"list/2026-12-17/a b.zip", "list/2026-12-17/a&b<c>.zip",
                                           "list/2026-12-17/caf\xc3\xa9+1.zip", "list/2026-12-17/x%20y.zip",
                                           "list/2026-12-17/z.zip"};
  std::string error;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    temp_file_t file(std::string(i + 1, 'x'));
    ASSERT_EQ(client.put_new(bucket_, inside[i], file.fd, i + 1, error), put_result_t::stored)
        << inside[i] << error;
  }
  // Shares the first part of the prefix but not the whole of it, so it must not appear in the
  // listing.
  temp_file_t other("o");
  ASSERT_EQ(client.put_new(bucket_, "list/2026-12-18/a.zip", other.fd, 1, error), put_result_t::stored)
      << error;
  // A page size of 2 forces three requests for five objects (2, 2, 1) and so exercises
  // continuation; 1000 fits them in one page.
  for (int page : {2, 1000}) {
    std::vector<s3_object_t> objects;
    ASSERT_TRUE(client.list(bucket_, "list/2026-12-17/", objects, error, page)) << error;
    ASSERT_EQ(objects.size(), inside.size()) << "page " << page;
    std::vector<std::string> sorted = inside;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].key, sorted[i]);
      // Finds the name's position in the unsorted list to recover the size it was written with.
      auto at = std::find(inside.begin(), inside.end(), objects[i].key) - inside.begin();
      EXPECT_EQ(objects[i].size, static_cast<std::uint64_t>(at + 1)) << objects[i].key;
    }
    // Each listed name reads back.
    for (const auto& o : objects) EXPECT_EQ(get(client, o.key).size(), o.size) << o.key;
  }
  std::vector<s3_object_t> none;
  // A prefix with no objects succeeds and yields an empty vector.
  ASSERT_TRUE(client.list(bucket_, "list/1999/", none, error)) << error;
  EXPECT_TRUE(none.empty());
}

TEST_F(S3ClientTest, WrongCredentialsAndNoStoreAreFailuresNotTaken) {
  s3_options_t wrong = options();
  // One extra character in the secret makes every signature mismatch. The store answers 403, which
  // must come back as failed with the status in the error, not as taken.
  wrong.secret_key += "x";
  s3_client_t client(wrong);
  temp_file_t file("abc");
  std::string error;
  EXPECT_EQ(client.put_new(bucket_, "auth/x", file.fd, 3, error), put_result_t::failed);
  EXPECT_NE(error.find("403"), std::string::npos) << error;

  // A port nothing listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(s);
  s3_options_t nowhere = options();
  nowhere.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  s3_client_t lost(nowhere);
  // The earlier put may have read from the descriptor, so it is rewound. error is cleared so that
  // a non-empty error afterwards must come from this call.
  lseek(file.fd, 0, SEEK_SET);
  error.clear();
  EXPECT_EQ(lost.put_new(bucket_, "auth/x", file.fd, 3, error), put_result_t::failed);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace receiver::s3
