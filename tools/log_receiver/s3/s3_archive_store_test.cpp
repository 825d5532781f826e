// The archive store on a real S3-compatible gateway (the same one as the client's tests).
#include "tools/log_receiver/s3/s3_archive_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>

namespace receiver::s3 {
namespace {

// Deterministic pseudo-random bytes: the same seed always gives the same content, so archives made
// with different seeds differ and a round trip can be compared byte for byte. Any byte value can
// occur, zero included, so nothing in the path may treat the data as text.
std::string some_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// The current UTC day as YYYY-MM-DD, the same form the store's keys start with, so list_day can be
// asked for the day the commits in these tests were kept.
std::string today() {
  const std::time_t now = ::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Each test gets a bucket and a spool folder named after the process id, so runs in separate
// processes on one gateway do not see each other's objects or temporaries; TearDown removes only
// the spool folder.
class S3ArchiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Endpoint, region and credentials come from the environment through
    // complete_from_environment; without an endpoint the test stops here instead of failing later
    // on a connection.
    ASSERT_NE(std::getenv("AWS_ENDPOINT_URL"), nullptr) << "run through scripts/cluster/with.sh ceph";
    std::string error;
    ASSERT_TRUE(complete_from_environment(options_, error)) << error;
    spool_ =
        (std::filesystem::temp_directory_path() / ("s3-store-spool-" + std::to_string(getpid()))).string();
    bucket_ = "s3-store-test-" + std::to_string(getpid());
  }
  void TearDown() override { std::filesystem::remove_all(spool_); }

  // Keeps bytes under site/name through a fresh temporary.
  bool keep(const s3_archive_store_t& store, const std::string& bytes, const std::string& site,
            const std::string& name, stored_upload_t& out, const name_taken_t& taken = {}) {
    // Begin, write, commit: a failing step marks the test failed without stopping it and makes
    // keep return false, so callers wrap it in ASSERT_TRUE when the rest depends on it.
    std::string error;
    auto temp = store.begin(error);
    EXPECT_TRUE(temp) << error;
    if (!temp) return false;
    EXPECT_TRUE(temp->write(bytes.data(), bytes.size()));
    const bool ok = store.commit(*temp, site, name, taken, out, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // Reads forward from offset out.size() in pieces of chunk bytes until read returns 0 at the end;
  // a negative result fails the expectation and also ends the loop.
  std::string read_all(const s3_archive_store_t& store, const stored_upload_t& kept, std::size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
      const long n = store.read(kept.site, kept.file_name, out.size(), buffer.data(), chunk);
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
  }

  s3_options_t options_;
  std::string spool_, bucket_;
};

TEST_F(S3ArchiveStoreTest, KeepsReadsByRangeNeverReplacesAndRemoves) {
  s3_archive_store_t store(options_, bucket_, spool_, {});
  std::string error;
  std::size_t removed = 0;
  ASSERT_TRUE(store.prepare(error, removed)) << error;

  // 204817 and 1000 bytes: neither 65536 nor 333 divides them, so the last ranged read of each is
  // a short one.
  const std::string first = some_bytes(200 * 1024 + 17, 1), second = some_bytes(1000, 2);
  stored_upload_t a, b, c;
  ASSERT_TRUE(keep(store, first, "cafe/../7", "logs.zip", a));
  EXPECT_EQ(a.site, "cafe/../7") << "the site id is kept as it came; only its key segment is encoded";
  EXPECT_EQ(a.file_name, "logs.zip");
  EXPECT_EQ(a.size, first.size());
  // The same site and name again: logs.zip is already in the bucket, so the store tries the next
  // counter and keeps this copy as logs-2.zip.
  ASSERT_TRUE(keep(store, second, "cafe/../7", "logs.zip", b));
  EXPECT_EQ(b.file_name, "logs-2.zip");
  // A name the index still holds is not free either.
  ASSERT_TRUE(keep(store, second, "cafe/../7", "logs.zip", c,
                   [](const std::string&, const std::string& n) { return n == "logs-3.zip"; }));
  // logs.zip and logs-2.zip are in the bucket and the callback calls logs-3.zip taken, so the
  // third copy goes to logs-4.zip.
  EXPECT_EQ(c.file_name, "logs-4.zip");

  // Byte for byte, in ranges that do not divide the size; the end reads as 0.
  EXPECT_EQ(read_all(store, a, 65536), first);
  EXPECT_EQ(read_all(store, b, 333), second);
  char byte = 0;
  // A read starting exactly at the size gives 0, while a name with no object gives -1.
  EXPECT_EQ(store.read(a.site, a.file_name, first.size(), &byte, 1), 0);
  EXPECT_EQ(store.read(a.site, "missing.zip", 0, &byte, 1), -1);

  stored_upload_t seen;
  ASSERT_TRUE(store.stat(a.site, a.file_name, seen));
  EXPECT_EQ(seen.size, first.size());
  EXPECT_TRUE(seen.path.empty());

  std::vector<s3_object_t> objects;
  ASSERT_TRUE(store.list_day(today(), objects, error)) << error;
  ASSERT_EQ(objects.size(), 3u);
  // The site segment is percent-encoded, so its slashes make no extra key levels; logs-2.zip lists
  // first because '-' sorts before '.' in the byte order of keys.
  EXPECT_EQ(objects[0].key, today() + "/cafe%2F.%2E%2F7/logs-2.zip");
  EXPECT_EQ(store.list(a.site).size(), 3u);
  EXPECT_EQ(store.sites(), std::vector<std::string>{a.site});

  // After the removal the bucket holds logs.zip and logs-4.zip; with logs.zip refused by the
  // callback, the first free name is logs-2.zip again.
  EXPECT_TRUE(store.remove(b.site, b.file_name));
  EXPECT_FALSE(store.stat(b.site, b.file_name, seen));
  // The name is free again for the store (the index decides whether it is for the receiver).
  stored_upload_t again;
  ASSERT_TRUE(keep(store, first, "cafe/../7", "logs.zip", again,
                   [](const std::string&, const std::string& n) { return n == "logs.zip"; }));
  EXPECT_EQ(again.file_name, "logs-2.zip");

  // Two ids that an older, lossy naming made one stay two sites, each under its own key.
  stored_upload_t tokyo, osaka;
  // Two distinct site ids with non-ASCII bytes and one file name each keep x.zip, since each gets
  // its own key segment.
  ASSERT_TRUE(keep(store, first, "caf\xc3\xa9-\xe6\x9d\xb1\xe4\xba\xac-01", "x.zip", tokyo));
  ASSERT_TRUE(keep(store, second, "caf\xc3\xa8-\xe5\xa4\xa7\xe9\x98\xaa-01", "x.zip", osaka));
  EXPECT_EQ(tokyo.file_name, "x.zip");
  EXPECT_EQ(osaka.file_name, "x.zip");
  EXPECT_EQ(read_all(store, tokyo, 65536), first);
  EXPECT_EQ(read_all(store, osaka, 65536), second);
}

TEST_F(S3ArchiveStoreTest, FindsTheDayOfArchivesKeptByAnotherProcessThroughTheLookup) {
  stored_upload_t kept;
  const std::string bytes = some_bytes(5000, 3);
  {
    s3_archive_store_t writer(options_, bucket_, spool_, {});
    std::string error;
    std::size_t removed = 0;
    ASSERT_TRUE(writer.prepare(error, removed)) << error;
    ASSERT_TRUE(keep(writer, bytes, "site-b", "x.zip", kept));
  }
  int asked = 0;
  // This store has committed nothing itself, so stat and read can only learn the day through the
  // lookup; any other name gets an empty day, and stat on y.zip is expected to fail.
  s3_archive_store_t reader(options_, bucket_, spool_, [&](const std::string& site, const std::string& name) {
    ++asked;
    return site == "site-b" && name == "x.zip" ? today() : std::string();
  });
  stored_upload_t seen;
  ASSERT_TRUE(reader.stat("site-b", "x.zip", seen));
  EXPECT_EQ(seen.size, bytes.size());
  EXPECT_EQ(read_all(reader, kept, 4096), bytes);
  EXPECT_GT(asked, 0);
  EXPECT_FALSE(reader.stat("site-b", "y.zip", seen));
}

TEST_F(S3ArchiveStoreTest, PrepareRemovesLeftTemporariesAndFailsOnAnUnreachableStore) {
  std::filesystem::create_directories(spool_);
  {
    // An empty file named like the store's temporaries, which prepare is expected to count and
    // remove.
    std::FILE* f = std::fopen((spool_ + "/.s3-incoming-left").c_str(), "w");
    std::fclose(f);
  }
  s3_archive_store_t store(options_, bucket_, spool_, {});
  std::string error;
  std::size_t removed = 0;
  ASSERT_TRUE(store.prepare(error, removed)) << error;
  EXPECT_EQ(removed, 1u);

  s3_options_t gone = options_;
  // Nothing listens on port 1 of the loopback address, so the connection is refused and prepare
  // must fail with an error; the 5 second timeout bounds the wait in any case.
  gone.endpoint = "http://127.0.0.1:1";
  gone.timeout_seconds = 5;
  s3_archive_store_t unreachable(gone, bucket_, spool_, {});
  EXPECT_FALSE(unreachable.prepare(error, removed));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace receiver::s3
