// The receiver's index on its own: what a flood of refusals can make it keep, the cap on the entries indexed
// per archive, the crash groups over a time range, and the filters of a site's uploads. The attack and crash
// tests drive the same through HTTP; here the bounds and counts themselves are hit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/log_receiver/pages.h"
#include "tools/log_receiver/sqlite_upload_index.h"

namespace {

using receiver::sqlite_upload_index_t;
using receiver::upload_index_t;

std::int64_t count_rows(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return n;
}

TEST(UploadIndex, RefusalsOfUnknownSitesMakeNoSitesAndTheirGroupsAreBounded) {
  test_support::temp_folder_t dir;
  const std::string path = dir.path().string() + "/index.sqlite";
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(path, error)) << error;
  // Past the cap by 50: made-up ids from as many addresses, one refusal each, a second apart.
  const std::int64_t total = receiver::max_refusal_groups + 50;
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string remote = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    index.record_refusal("made-up-" + std::to_string(i), false, 1000 + i, remote, 401, "wrong token");
  }
  // A listed site gets its row at its first refusal; an id neither listed nor stored gets none.
  index.record_refusal("LISTED", true, 100000, "10.9.9.9", 401, "wrong token");
  index.flush_refusals();
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM sites"), 1);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals"), receiver::max_refusal_groups);
  // The groups seen longest ago went: the first 51 addresses (the listed site's group pushed one more out).
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals WHERE remote = '10.0.0.0'"), 0);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals WHERE remote = '10.0.0.51'"), 1);
  EXPECT_EQ(index.refusals("LISTED", 10).size(), 1u);
  // The same address again only counts up its group.
  index.record_refusal("made-up-x", false, 200000, "10.0.0.51", 401, "wrong token");
  index.flush_refusals();
  EXPECT_EQ(count_rows(path, "SELECT count FROM refusals WHERE remote = '10.0.0.51'"), 2);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals"), receiver::max_refusal_groups);
}

TEST(UploadIndex, IndexesTheFirstEntriesOfAHugeArchiveAndLooksOneUpAlone) {
  test_support::temp_folder_t dir;
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(dir.path().string() + "/index.sqlite", error)) << error;
  receiver::zip_listing_t listing;
  listing.ok = true;
  const std::int64_t held = receiver::max_indexed_entries + 5;
  listing.records = static_cast<std::uint64_t>(held);
  for (std::int64_t i = 0; i < receiver::max_indexed_entries; ++i) {
    receiver::zip_entry_t e;
    e.name = "log/" + std::to_string(i) + ".log";
    e.uncompressed_size = static_cast<std::uint64_t>(i);
    listing.entries.push_back(e);
  }
  receiver::stored_upload_t stored;
  stored.site = "A7";
  stored.file_name = "big.zip";
  stored.size = 1;
  ASSERT_TRUE(index.record_stored(stored, 1000, "127.0.0.1", listing, error)) << error;
  receiver::attempt_t upload;
  ASSERT_TRUE(index.find_upload("A7", "big.zip", upload));
  EXPECT_EQ(upload.entry_count, held);
  EXPECT_EQ(index.indexed_entries(upload.id), receiver::max_indexed_entries);
  receiver::entry_row_t row;
  ASSERT_TRUE(index.entry(upload.id, 9999, row));
  EXPECT_EQ(row.entry.name, "log/9999.log");
  EXPECT_FALSE(index.entry(upload.id, receiver::max_indexed_entries, row));
  const auto page = index.entries(upload.id, 500, 500);
  ASSERT_EQ(page.size(), 500u);
  EXPECT_EQ(page.front().index, 500);
  EXPECT_EQ(page.back().index, 999);
}

// One archive holding one dump of the given signature and crashing module.
bool store_dump(upload_index_t& index, const std::string& site, const std::string& file_name,
                std::int64_t when, const std::string& remote, const std::string& signature,
                const std::string& module) {
  receiver::zip_listing_t listing;
  listing.ok = true;
  listing.records = 1;
  listing.entries.resize(1);
  listing.entries[0].name = "crash.dmp";
  receiver::dump_summary_t dump;
  dump.readable = true;
  dump.signature = signature;
  dump.crash_module = module;
  receiver::stored_upload_t stored;
  stored.site = site;
  stored.file_name = file_name;
  std::string error;
  return index.record_stored(stored, when, remote, listing, error, {dump});
}

TEST(UploadIndex, CrashGroupsCountDumpsSitesAndPcsWithinTheRangeWithTheNewestAsExample) {
  test_support::temp_folder_t dir;
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(dir.path().string() + "/index.sqlite", error)) << error;
  // A PC is an address of a site: 10.0.0.1 at two sites is two PCs. The b.dll crash is older than the range.
  ASSERT_TRUE(store_dump(index, "A", "1.zip", 1000, "10.0.0.1", "x.exe|a.dll+0x1", "a.dll"));
  ASSERT_TRUE(store_dump(index, "A", "2.zip", 2000, "10.0.0.2", "x.exe|a.dll+0x1", "a.dll"));
  ASSERT_TRUE(store_dump(index, "B", "3.zip", 3000, "10.0.0.1", "x.exe|a.dll+0x1", "a.dll"));
  ASSERT_TRUE(store_dump(index, "A", "4.zip", 2500, "10.0.0.1", "x.exe|a.dll+0x1", "a.dll"));
  ASSERT_TRUE(store_dump(index, "B", "0.zip", 500, "10.0.0.1", "x.exe|b.dll+0x2", "b.dll"));

  std::int64_t total = 0;
  auto groups = index.crash_groups(900, 0, 10, total);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(groups[0].signature, "x.exe|a.dll+0x1");
  EXPECT_EQ(groups[0].count, 4);
  EXPECT_EQ(groups[0].sites, 2);
  EXPECT_EQ(groups[0].pcs, 3);
  EXPECT_EQ(groups[0].first, 1000);
  EXPECT_EQ(groups[0].last, 3000);
  EXPECT_EQ(groups[0].example.site, "B");
  EXPECT_EQ(groups[0].example.file_name, "3.zip");
  EXPECT_EQ(groups[0].example.entry_name, "crash.dmp");

  groups = index.crash_groups(0, 0, 10, total);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].signature, "x.exe|b.dll+0x2");  // fewer dumps, so second
  EXPECT_EQ(index.crash_groups(0, 1, 10, total).size(), 1u);

  receiver::dump_filter_t filter;
  filter.site = "B";
  filter.crash_module = "b.dll";
  auto dumps = index.dumps(filter, 0, 10, total);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].file_name, "0.zip");
  filter.since = 900;
  EXPECT_TRUE(index.dumps(filter, 0, 10, total).empty());

  // An archive that goes takes its dumps along.
  receiver::attempt_t upload;
  ASSERT_TRUE(index.find_upload("B", "3.zip", upload));
  ASSERT_TRUE(index.forget_uploads({upload.id}));
  groups = index.crash_groups(900, 0, 10, total);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].sites, 1);
  EXPECT_EQ(groups[0].example.file_name, "4.zip");
  EXPECT_EQ(index.crash_modules("A", 10), std::vector<std::string>{"a.dll"});
}

receiver::stored_upload_t stored_at(const std::string& site, const std::string& name, std::uint64_t size) {
  receiver::stored_upload_t stored;
  stored.site = site;
  stored.file_name = name;
  stored.size = size;
  return stored;
}

// The 24 h and 7 day counts come from hourly counts and the rows of the window's first, partial hour: an
// upload a minute inside the window counts, one a minute before it does not, whatever hour they fall in.
TEST(UploadIndex, WindowCountsAreExactForUploadsAtTheWindowsEdges) {
  test_support::temp_folder_t dir;
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(dir.path().string() + "/index.sqlite", error)) << error;
  const receiver::zip_listing_t listing;
  // A "now" 30 minutes into an hour, and one at an hour's start (near the clock's: counts older than a week
  // and a day are dropped as the hours pass).
  const std::int64_t hour = static_cast<std::int64_t>(std::time(nullptr)) / 3600 * 3600;
  for (const std::int64_t now : {hour + 1800, hour}) {
    const std::string site = "S" + std::to_string(now);
    struct {
      std::int64_t age;
      bool day, week;
    } const cases[] = {
        {60, true, true},
        {86400 - 60, true, true},
        {86400 + 60, false, true},
        {86400 + 3600, false, true},
        {7 * 86400 - 60, false, true},
        {7 * 86400 + 60, false, false},
        {30 * 86400, false, false},
    };
    std::int64_t day = 0, week = 0, n = 0;
    for (const auto& c : cases) {
      ASSERT_TRUE(index.record_stored(stored_at(site, std::to_string(n++) + ".zip", 10), now - c.age,
                                      "10.0.0.1", listing, error))
          << error;
      day += c.day;
      week += c.week;
    }
    // Failures count by the hour; wrong tokens never count.
    index.record_refusal(site, false, now - 120, "10.0.0.1", 500, "disk full");
    index.record_refusal(site, false, now - 100, "10.0.0.1", 500, "disk full");
    index.record_refusal(site, false, now - 100, "10.0.0.2", 401, "wrong token");
    index.record_refusal(site, false, now - 3 * 86400, "10.0.0.3", 503, "busy");
    receiver::site_summary_t summary;
    ASSERT_TRUE(index.site(site, now, summary));
    EXPECT_EQ(summary.uploads_day, day) << now;
    EXPECT_EQ(summary.uploads_week, week) << now;
    EXPECT_EQ(summary.failures_day, 2) << now;
    EXPECT_EQ(summary.failures_week, 3) << now;
    EXPECT_EQ(summary.archives, n);
  }
}

// Refusals are counted in memory and written in batches; every query sees those counted before it, and the
// counts end up in the database as groups (an index opened again sees them).
TEST(UploadIndex, RefusalsCountedInMemoryAreSeenByQueriesAndKeptOnClose) {
  test_support::temp_folder_t dir;
  const std::string path = dir.path().string() + "/index.sqlite";
  {
    sqlite_upload_index_t index;
    std::string error;
    ASSERT_TRUE(index.open(path, error)) << error;
    ASSERT_TRUE(index.record_stored(stored_at("A7", "a.zip", 5), 1000, "10.0.0.1", {}, error)) << error;
    for (int i = 0; i < 1000; ++i) index.record_refusal("A7", false, 2000 + i, "10.0.0.9", 503, "busy");
    const auto groups = index.refusals("A7", 10);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].count, 1000);
    EXPECT_EQ(groups[0].first, 2000);
    EXPECT_EQ(groups[0].received, 2999);
    index.record_refusal("A7", false, 5000, "10.0.0.9", 503, "busy again");
  }
  EXPECT_EQ(count_rows(path, "SELECT count FROM refusals WHERE site = 'A7'"), 1001);
  EXPECT_EQ(count_rows(path, "SELECT last_attempt FROM sites WHERE site = 'A7'"), 5000);
}

// Pruning in batches keeps the sites' counts right without rebuilding them, and removes refusal groups a
// batch at a time.
TEST(UploadIndex, ForgettingUploadsAndRefusalsInBatchesKeepsTheSiteCounts) {
  test_support::temp_folder_t dir;
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(dir.path().string() + "/index.sqlite", error)) << error;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(index.record_stored(stored_at(i % 2 ? "B" : "A", std::to_string(i) + ".zip", 100 + i),
                                    1000 + i, "10.0.0.1", {}, error))
        << error;
  }
  for (int i = 0; i < 5; ++i)
    index.record_refusal("A", false, 1000 + i, "10.1.0." + std::to_string(i), 400, "bad form");
  auto old = index.prune_candidates(1004, 0, 3);
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0].file_name, "0.zip");
  std::vector<std::int64_t> ids;
  for (const auto& a : old) ids.push_back(a.id);
  ASSERT_TRUE(index.forget_uploads(ids));
  receiver::site_summary_t a, b;
  ASSERT_TRUE(index.site("A", 2000, a));
  ASSERT_TRUE(index.site("B", 2000, b));
  EXPECT_EQ(a.archives, 3);  // 0 and 2 went
  EXPECT_EQ(a.total_size, 104u + 106 + 108);
  EXPECT_EQ(b.archives, 4);  // 1 went
  EXPECT_EQ(b.total_size, 103u + 105 + 107 + 109);
  // A cap on the total takes the oldest left until the rest fits.
  old = index.prune_candidates(0, 105 + 106 + 107 + 108 + 109, 100);
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[1].file_name, "4.zip");
  EXPECT_EQ(index.forget_refusals_before(1003, 2), 2);
  EXPECT_EQ(index.forget_refusals_before(1003, 2), 1);
  EXPECT_EQ(index.forget_refusals_before(1003, 2), 0);
  EXPECT_EQ(index.refusals("A", 10).size(), 2u);
}

}  // namespace

namespace {

// One archive of a site received at when, with the named entries (each stamped with the given DOS time).
void store_named(upload_index_t& index, const std::string& site, const std::string& file_name,
                 std::int64_t when, const std::vector<std::string>& names) {
  receiver::zip_listing_t listing;
  listing.ok = true;
  listing.records = names.size();
  for (const std::string& name : names) {
    receiver::zip_entry_t e;
    e.name = name;
    e.dos_date = static_cast<std::uint16_t>(((2024 - 1980) << 9) | (5 << 5) | 6);
    e.dos_time = static_cast<std::uint16_t>((21 << 11) | (0 << 5) | 2);
    listing.entries.push_back(e);
  }
  receiver::stored_upload_t stored;
  stored.site = site;
  stored.file_name = file_name;
  std::string error;
  ASSERT_TRUE(index.record_stored(stored, when, "10.0.0.1", listing, error)) << error;
}

}  // namespace

TEST(UploadIndex, UploadsFilteredByTimeKindAndEntryNameWithEachEntrysOwnTime) {
  test_support::temp_folder_t dir;
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(dir.path().string() + "/index.sqlite", error)) << error;
  store_named(index, "A7", "1.zip", 1000, {"client.log", "game.log"});
  store_named(index, "A7", "2.zip", 2000, {"client.log", "crash/Game_2024.DMP"});
  store_named(index, "A7", "3.zip", 3000, {"client.log"});
  store_named(index, "A7", "4.zip", 4000, {"x.dmp", "50%_done.log"});
  store_named(index, "B8", "5.zip", 2500, {"other.dmp"});

  struct case_t {
    std::int64_t from, to;
    const char* kind;
    const char* name;
    std::vector<std::string> expected;
  };
  const case_t cases[] = {
      {0, 0, "", "", {"4.zip", "3.zip", "2.zip", "1.zip"}},
      {2000, 4000, "", "", {"3.zip", "2.zip"}},  // from inclusive, to exclusive
      {0, 0, "dumps", "", {"4.zip", "2.zip"}},   // ".DMP" counts, another site's dump does not
      {0, 3500, "dumps", "", {"2.zip"}},
      {0, 0, "logs", "game", {"1.zip"}},
      {0, 0, "dumps", "client", {}},  // kind and name hold for one entry
      {0, 0, "", "50%_", {"4.zip"}},  // '%' and '_' match themselves
      {0, 0, "", "5_%", {}},
  };
  for (const case_t& c : cases) {
    receiver::upload_filter_t filter;
    filter.from = c.from;
    filter.to = c.to;
    filter.kind = c.kind;
    filter.entry_name = c.name;
    std::int64_t total = -1;
    std::vector<std::string> got;
    for (const auto& u : index.find_uploads("A7", filter, 0, 10, total)) got.push_back(u.file_name);
    EXPECT_EQ(got, c.expected) << c.from << " " << c.to << " " << c.kind << " " << c.name;
    EXPECT_EQ(total, static_cast<std::int64_t>(c.expected.size()));
  }
  receiver::upload_filter_t dumps;
  dumps.kind = "dumps";
  std::int64_t total = 0;
  const auto page = index.find_uploads("A7", dumps, 1, 1, total);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].file_name, "2.zip");
  EXPECT_EQ(total, 2);
  const auto matching = index.matching_entries(page[0].id, dumps, 10);
  ASSERT_EQ(matching.size(), 1u);
  EXPECT_EQ(matching[0].index, 1);
  EXPECT_EQ(matching[0].entry.name, "crash/Game_2024.DMP");
  EXPECT_EQ(receiver::entry_time_text(matching[0].entry.dos_date, matching[0].entry.dos_time),
            "2024-05-06 21:00:04");
  EXPECT_EQ(receiver::entry_time_text(0, 0), "-");
}

TEST(UploadIndex, AnIndexOfTheEarlierVersionGainsEntryTimesAndKeepsItsRows) {
  test_support::temp_folder_t dir;
  const std::string path = dir.path().string() + "/index.sqlite";
  {
    sqlite_upload_index_t index;
    std::string error;
    ASSERT_TRUE(index.open(path, error)) << error;
    store_named(index, "A7", "1.zip", 1000, {"a.dmp"});
  }
  // Back to the earlier shape: no entry times, version 1.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "ALTER TABLE entries DROP COLUMN dos_stamp; "
                         "PRAGMA user_version = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  sqlite_upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(path, error)) << error;
  receiver::upload_filter_t dumps;
  dumps.kind = "dumps";
  std::int64_t total = 0;
  const auto found = index.find_uploads("A7", dumps, 0, 10, total);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(index.entries(found[0].id, 0, 10).at(0).entry.dos_date, 0) << "rows from before have no time";
  store_named(index, "A7", "2.zip", 2000, {"b.dmp"});
  EXPECT_EQ(index.find_uploads("A7", dumps, 0, 10, total).size(), 2u);
  EXPECT_EQ(count_rows(path, "PRAGMA user_version"), 2);
}
