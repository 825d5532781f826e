// The receiver's index on its own: what a flood of refusals can make it keep, the cap on the entries indexed
// per archive, and the crash groups over a time range. The attack and crash tests drive the same through
// HTTP; here the bounds and counts themselves are hit.
#include "tools/log_receiver/upload_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace {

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
  upload_index_t index;
  std::string error;
  ASSERT_TRUE(index.open(path, error)) << error;
  // Past the cap by 50: made-up ids from as many addresses, one refusal each, a second apart.
  const std::int64_t total = receiver::max_refusal_groups + 50;
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string remote = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_TRUE(
        index.record_refusal("made-up-" + std::to_string(i), false, 1000 + i, remote, 401, "wrong token"));
  }
  // A listed site gets its row at its first refusal; an id neither listed nor stored gets none.
  ASSERT_TRUE(index.record_refusal("LISTED", true, 100000, "10.9.9.9", 401, "wrong token"));
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM sites"), 1);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals"), receiver::max_refusal_groups);
  // The groups seen longest ago went: the first 51 addresses (the listed site's group pushed one more out).
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals WHERE remote = '10.0.0.0'"), 0);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals WHERE remote = '10.0.0.51'"), 1);
  EXPECT_EQ(index.refusals("LISTED", 10).size(), 1u);
  // The same address again only counts up its group.
  ASSERT_TRUE(index.record_refusal("made-up-x", false, 200000, "10.0.0.51", 401, "wrong token"));
  EXPECT_EQ(count_rows(path, "SELECT count FROM refusals WHERE remote = '10.0.0.51'"), 2);
  EXPECT_EQ(count_rows(path, "SELECT COUNT(*) FROM refusals"), receiver::max_refusal_groups);
}

TEST(UploadIndex, IndexesTheFirstEntriesOfAHugeArchiveAndLooksOneUpAlone) {
  test_support::temp_folder_t dir;
  upload_index_t index;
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
  upload_index_t index;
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
  ASSERT_TRUE(index.forget_upload(upload.id));
  groups = index.crash_groups(900, 0, 10, total);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].sites, 1);
  EXPECT_EQ(groups[0].example.file_name, "4.zip");
  EXPECT_EQ(index.crash_modules("A", 10), std::vector<std::string>{"a.dll"});
}

}  // namespace
