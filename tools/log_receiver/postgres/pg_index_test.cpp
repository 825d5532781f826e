// Against a real PostgreSQL: CTest starts a throwaway cluster (scripts/cluster/with.sh postgres) and passes
// its connection in LOG_RECEIVER_PG_URL. Each test works in a database of its own.
#include "tools/log_receiver/postgres/pg_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace receiver::pg {
namespace {

constexpr std::int64_t day = 86400;
constexpr std::int64_t t0 = 1797379200;  // 2026-12-16 00:00:00 UTC

std::string server_url() {
  const char* url = std::getenv("LOG_RECEIVER_PG_URL");
  return url ? url : "";
}

// A fresh database for one test, on the throwaway server.
class PgIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_url().empty()) << "run through scripts/cluster/with.sh postgres";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string("t_") + info->name();
    for (auto& c : name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string error;
    pg_pool_t admin;
    ASSERT_TRUE(admin.open(server_url(), 1, error)) << error;
    pg_lease_t lease = admin.acquire(std::chrono::seconds(5), error);
    ASSERT_TRUE(lease) << error;
    ASSERT_TRUE(lease.exec("DROP DATABASE IF EXISTS " + name_ + "; ", error)) << error;
    ASSERT_TRUE(lease.exec("CREATE DATABASE " + name_, error)) << error;
    url_ = server_url();
    auto at = url_.find("/logs?");
    ASSERT_NE(at, std::string::npos) << url_;
    url_.replace(at, 5, "/" + name_);
  }

  std::unique_ptr<pg_pool_t> pool(std::size_t size = 4) {
    auto p = std::make_unique<pg_pool_t>();
    std::string error;
    EXPECT_TRUE(p->open(url_, size, error)) << error;
    return p;
  }

  std::int64_t scalar(pg_pool_t& p, const std::string& sql) {
    std::string error;
    pg_lease_t lease = p.acquire(std::chrono::seconds(5), error);
    result_t r(nullptr, &PQclear);
    EXPECT_TRUE(lease.exec(sql, {}, r, error)) << sql << ": " << error;
    return r && PQntuples(r.get()) ? std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10) : -1;
  }

  static pg_upload_t upload(const std::string& site, const std::string& file, std::int64_t when,
                            std::uint64_t size = 100) {
    pg_upload_t u;
    u.site = site;
    u.file_name = file;
    u.received = when;
    u.remote = "10.0.0.1";
    u.size = size;
    u.entry_count = 1;
    u.entries = {{"a.log", 10, 5, 8, 0}};
    return u;
  }

  std::string name_, url_;
};

TEST_F(PgIndexTest, SchemaIsMadeOnceWhenReceiversStartTogether) {
  auto p = pool(8);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      pg_index_t index(*p);
      std::string error;
      if (index.open(error)) {
        ++ok;
      } else {
        ADD_FAILURE() << error;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(scalar(*p, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(scalar(*p, "SELECT version FROM schema_version"), pg_index_t::schema_version);

  // A database from a newer receiver is refused, not downgraded.
  std::string error;
  pg_lease_t lease = p->acquire(std::chrono::seconds(5), error);
  ASSERT_TRUE(lease.exec("UPDATE schema_version SET version = 99", error)) << error;
  lease.release();
  pg_index_t index(*p);
  EXPECT_FALSE(index.open(error));
  EXPECT_NE(error.find("99"), std::string::npos) << error;
}

TEST_F(PgIndexTest, StoredUploadsWithTheirEntriesNewestFirst) {
  auto p = pool();
  pg_index_t index(*p);
  std::string error;
  ASSERT_TRUE(index.open(error)) << error;
  pg_upload_t first = upload("cafe-1", "pc1.zip", t0 + 10, 1000);
  // Names as archives hold them: quotes, backslashes, control bytes, UTF-8, bytes that are not UTF-8, a NUL.
  first.entries = {{"log/a \"quoted\" \\ name.log", 1, 2, 8, 0},
                   {"caf\xc3\xa9\t.log", 3, 4, 0, 100},
                   {std::string("bad\xff\xfe", 5), 5, 6, 8, 200},
                   {std::string("nul\0inside", 10), 7, 8, 8, 300},
                   {"\xed\xa0\x80surrogate", 9, 10, 8, 400}};
  first.entry_count = 5;
  std::int64_t id1 = 0, id2 = 0, id3 = 0;
  ASSERT_EQ(index.record_stored(first, id1, error), record_result_t::recorded) << error;
  ASSERT_EQ(index.record_stored(upload("cafe-1", "pc2.zip", t0 + day + 5), id2, error),
            record_result_t::recorded)
      << error;
  ASSERT_EQ(index.record_stored(upload("cafe-2", "pc1.zip", t0 + 20), id3, error), record_result_t::recorded)
      << error;

  // The same name on the same day is taken and changes nothing; on another day it is another object.
  std::int64_t unused = 0;
  EXPECT_EQ(index.record_stored(upload("cafe-1", "pc1.zip", t0 + 500, 7), unused, error),
            record_result_t::taken);
  EXPECT_EQ(error, "");
  EXPECT_EQ(index.record_stored(upload("cafe-1", "pc1.zip", t0 + 2 * day, 1), unused, error),
            record_result_t::recorded)
      << error;

  // What a reconciler asks of an object in the store.
  struct probe_t {
    const char *day, *site, *file;
    bool found;
  };
  for (probe_t probe :
       {probe_t{"2026-12-16", "cafe-1", "pc1.zip", true}, probe_t{"2026-12-17", "cafe-1", "pc2.zip", true},
        probe_t{"2026-12-17", "cafe-1", "pc1.zip", false}, probe_t{"2026-12-16", "cafe-2", "pc2.zip", false},
        probe_t{"2030-01-01", "cafe-1", "pc1.zip", false}}) {
    bool found = !probe.found;
    ASSERT_TRUE(index.has_upload(probe.day, probe.site, probe.file, found, error)) << error;
    EXPECT_EQ(found, probe.found) << probe.day << " " << probe.site << " " << probe.file;
  }
  bool found = false;
  EXPECT_FALSE(index.has_upload("no date", "cafe-1", "pc1.zip", found, error));

  std::vector<pg_upload_t> list;
  ASSERT_TRUE(index.uploads("cafe-1", 0, 10, list, error)) << error;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].received, t0 + 2 * day);
  EXPECT_EQ(list[1].id, id2);
  EXPECT_EQ(list[2].id, id1);
  EXPECT_EQ(list[2].size, 1000u);
  EXPECT_EQ(list[2].entry_count, 5);
  ASSERT_TRUE(index.uploads("cafe-1", 1, 1, list, error)) << error;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id2);

  std::vector<pg_entry_t> entries;
  ASSERT_TRUE(index.entries(id1, 0, 100, entries, error)) << error;
  ASSERT_EQ(entries.size(), first.entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, first.entries[i].name) << i;
    EXPECT_EQ(entries[i].size, first.entries[i].size);
    EXPECT_EQ(entries[i].packed, first.entries[i].packed);
    EXPECT_EQ(entries[i].method, first.entries[i].method);
    EXPECT_EQ(entries[i].offset, first.entries[i].offset);
  }
  ASSERT_TRUE(index.entries(id1, 3, 1, entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].offset, 300u);

  // One table per day, so retention can drop a day whole.
  EXPECT_EQ(scalar(*p, "SELECT COUNT(*) FROM pg_inherits WHERE inhparent = 'uploads'::regclass"), 3);
}

TEST_F(PgIndexTest, SitesPageCountsTheLastDayAndWeek) {
  auto p = pool();
  pg_index_t index(*p);
  std::string error;
  ASSERT_TRUE(index.open(error)) << error;
  const std::int64_t now = t0 + 10 * day;
  std::int64_t id = 0;
  // cafe-a: one upload an hour ago, one 3 days ago, one 9 days ago; refusals an hour and 3 days ago.
  for (std::int64_t ago : {std::int64_t{3600}, 3 * day, 9 * day}) {
    ASSERT_EQ(
        index.record_stored(upload("cafe-a", "x" + std::to_string(ago) + ".zip", now - ago, 10), id, error),
        record_result_t::recorded)
        << error;
  }
  ASSERT_TRUE(index.record_refusal("cafe-a", true, now - 3 * day, "10.0.0.9", 401, "bad token", error))
      << error;
  ASSERT_TRUE(index.record_refusal("cafe-a", true, now - 3600, "10.0.0.9", 401, "bad token", error)) << error;
  ASSERT_TRUE(index.record_refusal("cafe-a", true, now - 3500, "10.0.0.8", 413, "too large", error)) << error;
  // A listed site that only ever was refused is listed; an unlisted one is not.
  ASSERT_TRUE(index.record_refusal("cafe-b", true, now - 60, "10.0.0.7", 401, "bad token", error)) << error;
  ASSERT_TRUE(index.record_refusal("stranger", false, now - 30, "10.0.0.6", 401, "unknown", error)) << error;
  // Text PostgreSQL would refuse is kept readable.
  ASSERT_TRUE(index.record_refusal("", false, now - 30, "10.0.0.6", 400, std::string("bad\xff\0x", 6), error))
      << error;

  std::vector<pg_site_t> sites;
  std::int64_t total = 0;
  ASSERT_TRUE(index.sites("", now, 0, 10, sites, total, error)) << error;
  ASSERT_EQ(total, 2);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].site, "cafe-b");  // its last attempt is the newest
  EXPECT_EQ(sites[0].archives, 0);
  EXPECT_EQ(sites[0].failures_day, 1);
  const pg_site_t& a = sites[1];
  EXPECT_EQ(a.site, "cafe-a");
  EXPECT_EQ(a.archives, 3);
  EXPECT_EQ(a.total_size, 30u);
  EXPECT_EQ(a.last_upload, now - 3600);
  EXPECT_EQ(a.last_attempt, now - 3500);
  EXPECT_EQ(a.uploads_day, 1);
  EXPECT_EQ(a.uploads_week, 2);
  // Refusals are counted per group by the group's last one: (.9, 401) twice and (.8, 413) once.
  EXPECT_EQ(a.failures_day, 3);
  EXPECT_EQ(a.failures_week, 3);

  ASSERT_TRUE(index.sites("fe-a", now, 0, 10, sites, total, error)) << error;
  EXPECT_EQ(total, 1);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].site, "cafe-a");
  ASSERT_TRUE(index.sites("%", now, 0, 10, sites, total, error)) << error;  // no pattern characters
  EXPECT_EQ(total, 0);
  ASSERT_TRUE(index.sites("", now, 1, 10, sites, total, error)) << error;
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].site, "cafe-a");

  std::vector<pg_refusal_t> refusals;
  ASSERT_TRUE(index.refusals("cafe-a", 10, refusals, error)) << error;
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].outcome, 413);
  EXPECT_EQ(refusals[1].count, 2);
  EXPECT_EQ(refusals[1].first, now - 3 * day);
  EXPECT_EQ(refusals[1].last, now - 3600);
  ASSERT_TRUE(index.refusals("", 10, refusals, error)) << error;
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].reason, "bad??x");
}

TEST_F(PgIndexTest, PruningDropsWholeDaysAndFinishesAnInterruptedOne) {
  auto p = pool();
  pg_index_t index(*p);
  std::string error;
  ASSERT_TRUE(index.open(error)) << error;
  std::int64_t id = 0;
  for (int d = 0; d < 4; ++d) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(index.record_stored(
                    upload(i == 2 ? "cafe-y" : "cafe-x",
                           "d" + std::to_string(d) + "-" + std::to_string(i) + ".zip", t0 + d * day + i, 100),
                    id, error),
                record_result_t::recorded)
          << error;
    }
  }
  ASSERT_TRUE(index.record_refusal("cafe-x", true, t0 + 5, "10.0.0.1", 401, "old", error)) << error;
  ASSERT_TRUE(index.record_refusal("cafe-x", true, t0 + 3 * day, "10.0.0.2", 401, "new", error)) << error;

  // A crash part-way through an earlier prune: day 0 detached but still there.
  {
    pg_lease_t lease = p->acquire(std::chrono::seconds(5), error);
    ASSERT_TRUE(lease.exec("ALTER TABLE uploads DETACH PARTITION uploads_p20261216", error)) << error;
  }
  std::vector<std::string> days;
  // Up to the middle of day 2: days 0 and 1 have ended, day 2 has not.
  ASSERT_TRUE(index.prune_before(t0 + 2 * day + 43200, days, error)) << error;
  EXPECT_EQ(days, (std::vector<std::string>{"2026-12-16", "2026-12-17"}));
  EXPECT_EQ(
      scalar(*p, "SELECT COUNT(*) FROM pg_class WHERE relname IN ('uploads_p20261216', 'uploads_p20261217')"),
      0);
  EXPECT_EQ(scalar(*p, "SELECT COUNT(*) FROM uploads"), 6);
  EXPECT_EQ(scalar(*p, "SELECT archives FROM sites WHERE site = 'cafe-x'"), 4);
  EXPECT_EQ(scalar(*p, "SELECT total_size FROM sites WHERE site = 'cafe-x'"), 400);
  EXPECT_EQ(scalar(*p, "SELECT archives FROM sites WHERE site = 'cafe-y'"), 2);
  EXPECT_EQ(scalar(*p, "SELECT COUNT(*) FROM refusals"), 1);

  // Again: nothing more goes; a new upload for a remaining day still lands.
  ASSERT_TRUE(index.prune_before(t0 + 2 * day + 43200, days, error)) << error;
  EXPECT_TRUE(days.empty());
  EXPECT_EQ(index.record_stored(upload("cafe-x", "late.zip", t0 + 3 * day + 100), id, error),
            record_result_t::recorded)
      << error;
  EXPECT_EQ(scalar(*p, "SELECT COUNT(*) FROM uploads"), 7);
}

TEST_F(PgIndexTest, OnePrunerAtATime) {
  auto p = pool(4);
  std::string error;
  {
    pg_advisory_lock_t first, second;
    ASSERT_TRUE(pg_advisory_lock_t::try_take(*p, pruner_lock_key, first, error)) << error;
    EXPECT_TRUE(first.held());
    // Another receiver (here: another connection) does not get it, and is told so without an error.
    EXPECT_FALSE(pg_advisory_lock_t::try_take(*p, pruner_lock_key, second, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(second.held());
  }
  // Let go when its holder goes.
  pg_advisory_lock_t again;
  ASSERT_TRUE(pg_advisory_lock_t::try_take(*p, pruner_lock_key, again, error)) << error;
  EXPECT_TRUE(again.held());

  // A holder whose connection the server drops has lost the lock, and knows it; another can take it.
  {
    pg_lease_t lease = p->acquire(std::chrono::seconds(5), error);
    ASSERT_TRUE(
        lease.exec("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND "
                   "pid <> pg_backend_pid()",
                   error))
        << error;
  }
  EXPECT_FALSE(again.held());
  pg_advisory_lock_t third;
  EXPECT_TRUE(pg_advisory_lock_t::try_take(*p, pruner_lock_key, third, error)) << error;
}

TEST_F(PgIndexTest, ManyThreadsThroughASmallPoolAndADroppedConnection) {
  auto p = pool(3);
  pg_index_t index(*p);
  std::string error;
  ASSERT_TRUE(index.open(error)) << error;
  std::atomic<int> recorded{0}, taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::int64_t id = 0;
        std::string e;
        // Two threads per name: one records it, the other finds it taken.
        auto r = index.record_stored(
            upload("cafe-" + std::to_string(t % 4), std::to_string(i) + ".zip", t0 + 3 * day + i), id, e);
        if (r == record_result_t::recorded) {
          ++recorded;
        } else if (r == record_result_t::taken) {
          ++taken;
        } else {
          ADD_FAILURE() << e;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(recorded, 100);
  EXPECT_EQ(taken, 100);
  EXPECT_EQ(scalar(*p, "SELECT SUM(archives) FROM sites"), 100);

  // Every connection of the pool dropped by the server: the next reads still succeed.
  pg_pool_t other;
  ASSERT_TRUE(other.open(url_, 1, error)) << error;
  {
    pg_lease_t lease = other.acquire(std::chrono::seconds(5), error);
    ASSERT_TRUE(lease.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid()",
        error))
        << error;
  }
  for (int i = 0; i < 4; ++i) {
    std::vector<pg_upload_t> list;
    EXPECT_TRUE(index.uploads("cafe-0", 0, 100, list, error)) << error;
    EXPECT_EQ(list.size(), 25u);
  }

  // All connections leased: the next one waits, then gives up with a reason.
  std::vector<pg_lease_t> held;
  for (int i = 0; i < 3; ++i) held.push_back(p->acquire(std::chrono::seconds(5), error));
  pg_lease_t none = p->acquire(std::chrono::milliseconds(200), error);
  EXPECT_FALSE(none);
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
}

}  // namespace
}  // namespace receiver::pg
