/*
 * Keeps an index of stored uploads, refusals, archive entries and crash dumps in PostgreSQL,
 * behind the receiver's upload index interface. Writes and the site, upload, refusal and entry
 * listings go through pg_index_t. The other reads and the deletions are SQL over the uploads
 * table, whose entries and dumps columns are JSON arrays. Nearly every query takes its own pooled
 * connection through query(), which prints any failure to stderr. Callers then return an empty
 * list, zero, false or -1 in place of an error. open must succeed before any other member is used,
 * since it is the only place index_ is created.
 */
#include "tools/log_receiver/postgres/pg_upload_index.h"

#include <cstdio>
#include <cstdlib>

namespace receiver::pg {

namespace {

// Each statement waits up to 30 seconds for a free pooled connection before it fails with the
// pool's message.
constexpr auto wait_for_connection = std::chrono::seconds(30);

// libpq returns an empty string for a NULL column, so NULL and empty text read the same here.
std::string value(const result_t& r, int row, int column) {
  return PQgetvalue(r.get(), row, column);
}
// No end check: empty, NULL or non-numeric text reads as 0, and "12abc" reads as 12.
std::int64_t number(const result_t& r, int row, int column) {
  return std::strtoll(PQgetvalue(r.get(), row, column), nullptr, 10);
}
std::uint64_t unsigned_number(const result_t& r, int row, int column) {
  return std::strtoull(PQgetvalue(r.get(), row, column), nullptr, 10);
}
int rows(const result_t& r) {
  return PQntuples(r.get());
}

// A stored upload is a single event, so its first and last times are both the receive time; the
// fields a refusal uses (reason, count) keep their defaults.
attempt_t stored_attempt(const pg_upload_t& u) {
  attempt_t a;
  a.id = u.id;
  a.site = u.site;
  a.received = a.first = u.received;
  a.remote = u.remote;
  a.outcome = OUTCOME_STORED;
  a.file_name = u.file_name;
  a.size = u.size;
  a.entry_count = u.entry_count;
  a.packed = u.packed;
  a.unpacked = u.unpacked;
  a.listing_error = u.listing_error;
  return a;
}

site_summary_t site_summary(const pg_site_t& s) {
  site_summary_t out;
  out.site = s.site;
  out.last_attempt = s.last_attempt;
  out.last_upload = s.last_upload;
  out.archives = s.archives;
  out.total_size = s.total_size;
  out.uploads_day = s.uploads_day;
  out.failures_day = s.failures_day;
  out.uploads_week = s.uploads_week;
  out.failures_week = s.failures_week;
  return out;
}

// One dump per row: the upload's columns, then the dump's fields out of its JSON element d, and the
// entry's name from the upload's entries (a name kept in hex comes back as such).
const char* const dump_columns =
    "u.id, u.site, u.file_name, u.remote, u.received, "
    "COALESCE(u.entries -> ((d.v ->> 'i')::int) ->> 'n', ''), u.entries -> ((d.v ->> 'i')::int) ->> 'h', "
    "d.v ->> 'i', d.v ->> 'r', d.v ->> 'e', d.v ->> 'sg', d.v ->> 'mm', d.v ->> 'mv', d.v ->> 'ec', "
    "d.v ->> 'en', d.v ->> 'ea', d.v ->> 'cm', d.v ->> 'co', d.v ->> 'w', d.v ->> 'p', d.v ->> 'ct', "
    "d.v ->> 'ut', d.v ->> 'th', d.v ->> 'dm'";
// The lateral join gives one row per element of an upload's dumps array, with the element in d.v.
// The WHERE clause is already open so that callers can append their rules with " AND ...".
const char* const dump_from =
    " FROM uploads u CROSS JOIN LATERAL jsonb_array_elements(u.dumps) AS d(v) WHERE u.dumps <> '[]'";

// Reads pairs of hex digits into bytes, e.g. "4142" gives "AB"; a trailing odd digit is dropped,
// and a pair that is not hex gives a zero byte.
std::string from_hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

// Reads the 24 columns of dump_columns starting at column first: five upload columns, the entry
// name, its hex form, then 17 dump fields. The order of the reads must match that list exactly.
dump_row_t read_dump(const result_t& r, int row, int first) {
  dump_row_t out;
  int i = first;
  out.attempt = number(r, row, i++);
  out.site = value(r, row, i++);
  out.file_name = value(r, row, i++);
  out.remote = value(r, row, i++);
  out.received = number(r, row, i++);
  out.entry_name = value(r, row, i++);
  // The hex form is present only for names kept as hex, and when present it replaces the empty
  // plain name.
  if (!PQgetisnull(r.get(), row, i)) out.entry_name = from_hex(value(r, row, i));
  ++i;
  dump_summary_t& d = out.summary;
  d.index = number(r, row, i++);
  // The ->> operator renders a JSON boolean as the text true or false.
  d.readable = value(r, row, i++) == "true";
  d.error = value(r, row, i++);
  d.signature = value(r, row, i++);
  d.main_module = value(r, row, i++);
  d.main_version = value(r, row, i++);
  d.exception_code = number(r, row, i++);
  d.exception_name = value(r, row, i++);
  d.exception_address = unsigned_number(r, row, i++);
  d.crash_module = value(r, row, i++);
  d.crash_offset = unsigned_number(r, row, i++);
  d.windows = value(r, row, i++);
  d.processor = value(r, row, i++);
  d.crash_time = number(r, row, i++);
  d.uptime = number(r, row, i++);
  d.thread_id = number(r, row, i++);
  d.damaged = value(r, row, i++);
  return out;
}

}  // namespace

// If the pool fails to open, index_ is never created, so no other member may be used after a
// failed open.
bool pg_upload_index_t::open(const std::string& conninfo, std::size_t pool_size, std::string& error) {
  if (!pool_.open(conninfo, pool_size, error)) return false;
  index_ = std::make_unique<pg_index_t>(pool_);
  return index_->open(error);
}

// The lease goes back to the pool when this returns, but r keeps its result, since a PGresult does
// not depend on its connection. The error comes from either acquire or exec.
bool pg_upload_index_t::query(const std::string& sql, const std::vector<std::string>& params, result_t& r) {
  std::string error;
  pg_lease_t lease = pool_.acquire(wait_for_connection, error);
  if (lease && lease.exec(sql, params, r, error)) return true;
  std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  return false;
}

// Both a free connection and a round trip to the server are needed to count as healthy.
bool pg_upload_index_t::healthy(std::string& error) {
  pg_lease_t lease = pool_.acquire(wait_for_connection, error);
  return lease && lease.exec("SELECT 1", error);
}

// A failure here is only printed; the caller is never told.
void pg_upload_index_t::record_refusal(const std::string& site, bool listed, std::int64_t when,
                                       const std::string& remote, int outcome, const std::string& reason) {
  std::string error;
  if (!index_->record_refusal(site, listed, when, remote, outcome, reason, error)) {
    std::fprintf(stderr, "log_receiver: index: a refusal not recorded: %s\n", error.c_str());
  }
}

// entry_count is the archive's record count when the listing succeeded. Otherwise it is the number
// of entries that were read before the error. Only the first max_indexed_entries entries are kept.
bool pg_upload_index_t::record_stored(const stored_upload_t& upload, std::int64_t when,
                                      const std::string& remote, const zip_listing_t& listing,
                                      std::string& error, const std::vector<dump_summary_t>& dumps) {
  pg_upload_t row;
  row.site = upload.site;
  row.file_name = upload.file_name;
  row.remote = remote;
  row.received = when;
  row.size = upload.size;
  row.packed = listing.total_compressed;
  row.unpacked = listing.total_uncompressed;
  row.entry_count = static_cast<std::int64_t>(listing.ok ? listing.records : listing.entries.size());
  row.listing_error = listing.ok ? "" : listing.error;
  for (const zip_entry_t& e : listing.entries) {
    if (static_cast<std::int64_t>(row.entries.size()) >= max_indexed_entries) break;
    row.entries.push_back(
        {e.name, e.uncompressed_size, e.compressed_size, static_cast<int>(e.method), e.local_header_offset});
  }
  for (const dump_summary_t& d : dumps) {
    // A dump whose index falls at or past the cap is dropped, because the entries array has no
    // element at that index for dump_columns to read its name from.
    if (d.index < max_indexed_entries) row.dumps.push_back(d);
  }
  std::int64_t id = 0;
  switch (index_->record_stored(row, id, error)) {
    case record_result_t::recorded:
      return true;
    // taken is the index refusing a second archive of this name for the site on the same day.
    case record_result_t::taken:
      error = "index: the site already has an archive of that name from the same day";
      return false;
    default:
      error = "index: " + error;
      return false;
  }
}

bool pg_upload_index_t::name_taken(const std::string& site, const std::string& file_name) {
  result_t r(nullptr, &PQclear);
  // Across every day: a name stays taken for as long as its archive is kept. Unknown (an error) counts
  // as taken, so a name is never given twice.
  if (!query("SELECT EXISTS (SELECT 1 FROM uploads WHERE site = $1 AND file_name = $2)", {site, file_name},
             r)) {
    return true;
  }
  // EXISTS comes back as the text t or f.
  return value(r, 0, 0) == "t";
}

std::vector<site_summary_t> pg_upload_index_t::sites(const std::string& search, std::int64_t now,
                                                     std::int64_t offset, std::int64_t limit,
                                                     std::int64_t& total) {
  std::vector<pg_site_t> found;
  std::string error;
  // total is set to 0 up front, so a failed query yields 0 and an empty list.
  total = 0;
  if (!index_->sites(search, now, offset, limit, found, total, error)) {
    std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  }
  std::vector<site_summary_t> out;
  for (const auto& s : found) out.push_back(site_summary(s));
  return out;
}

bool pg_upload_index_t::site(const std::string& name, std::int64_t now, site_summary_t& out) {
  // The search matches every site whose id contains the name; ids that contain it are few, and the
  // exact one is among them.
  std::int64_t total = 0;
  // Pages through 1000 matches at a time. For example, 2300 matching sites are read at offsets 0,
  // 1000 and 2000, and the short third page of 300 ends the search.
  for (std::int64_t offset = 0;; offset += 1000) {
    const auto page = sites(name, now, offset, 1000, total);
    for (const auto& s : page) {
      if (s.site == name) {
        out = s;
        return true;
      }
    }
    // A last page of exactly 1000 costs one further query, which comes back empty.
    if (page.size() < 1000) return false;
  }
}

std::vector<attempt_t> pg_upload_index_t::uploads(const std::string& site, std::int64_t offset,
                                                  std::int64_t limit) {
  std::vector<pg_upload_t> found;
  std::string error;
  if (!index_->uploads(site, offset, limit, found, error)) {
    std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  }
  std::vector<attempt_t> out;
  for (const auto& u : found) out.push_back(stored_attempt(u));
  return out;
}

// Each refusal row covers repeated refusals: its first and last times and how many there were.
std::vector<attempt_t> pg_upload_index_t::refusals(const std::string& site, std::int64_t limit) {
  std::vector<pg_refusal_t> found;
  std::string error;
  if (!index_->refusals(site, limit, found, error)) {
    std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  }
  std::vector<attempt_t> out;
  for (const auto& f : found) {
    attempt_t a;
    a.site = f.site;
    a.remote = f.remote;
    a.outcome = f.outcome;
    a.reason = f.reason;
    a.received = f.last;
    a.first = f.first;
    a.count = f.count;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<entry_row_t> pg_upload_index_t::entries(std::int64_t attempt_id, std::int64_t offset,
                                                    std::int64_t limit) {
  std::vector<pg_entry_t> found;
  std::string error;
  if (!index_->entries(attempt_id, offset, limit, found, error)) {
    std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  }
  std::vector<entry_row_t> out;
  // Rows are numbered on from offset, so each row's index is its position in the upload's entries
  // array, taking the returned rows as consecutive.
  std::int64_t index = offset;
  for (const auto& e : found) {
    entry_row_t row;
    row.index = index++;
    row.entry.name = e.name;
    row.entry.uncompressed_size = e.size;
    row.entry.compressed_size = e.packed;
    row.entry.method = static_cast<decltype(row.entry.method)>(e.method);
    row.entry.local_header_offset = e.offset;
    out.push_back(std::move(row));
  }
  return out;
}

bool pg_upload_index_t::entry(std::int64_t attempt_id, std::int64_t index, entry_row_t& out) {
  // Rejected before querying, so that no negative offset reaches the index.
  if (index < 0) return false;
  auto found = entries(attempt_id, index, 1);
  if (found.empty()) return false;
  out = std::move(found.front());
  return true;
}

// Counts the indexed entries, which are capped at max_indexed_entries, not the archive's
// entry_count. An unknown upload or a failed query gives 0.
std::int64_t pg_upload_index_t::indexed_entries(std::int64_t attempt_id) {
  result_t r(nullptr, &PQclear);
  if (!query("SELECT jsonb_array_length(entries) FROM uploads WHERE id = $1", {std::to_string(attempt_id)},
             r) ||
      rows(r) == 0) {
    return 0;
  }
  return number(r, 0, 0);
}

namespace {

// An entry (e.v, one element of an upload's entries array) passes the filter's kind ($4) and name ($5, a LIKE
// pattern). Case is ignored, as in the SQLite index. Names kept as hex (not UTF-8) match no name filter.
const char* const entry_rule =
    "($4 = '' OR ($4 = 'dumps' AND e.v->>'n' ILIKE '%.dmp') OR ($4 = 'logs' AND e.v->>'n' ILIKE '%.log')) "
    "AND "
    "($5 = '' OR e.v->>'n' ILIKE $5 ESCAPE '\\')";

// The LIKE pattern of "contains text": its own '%', '_' and '\' match themselves.
std::string contains_pattern(const std::string& text) {
  // For example, a_b% becomes %a\_b\%%, so the underscore and percent sign match only themselves.
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

std::vector<attempt_t> pg_upload_index_t::find_uploads(const std::string& site, const upload_filter_t& filter,
                                                       std::int64_t offset, std::int64_t limit,
                                                       std::int64_t& total) {
  total = 0;
  // Without an entry filter, "$4 = $5" compares two empty strings and is true. It keeps $4 and $5
  // in the statement, so the same five parameters fit either form.
  const std::string where =
      std::string(" FROM uploads u WHERE u.site = $1 AND u.received >= $2 AND u.received < $3") +
      (filter.filters_entries()
           ? std::string(" AND EXISTS (SELECT 1 FROM jsonb_array_elements(u.entries) AS e(v) WHERE ") +
                 entry_rule + ")"
           : std::string(" AND $4 = $5"));
  // A to of 0 means no upper bound, so INT64_MAX is sent instead.
  const std::vector<std::string> params = {
      site, std::to_string(filter.from), std::to_string(filter.to == 0 ? INT64_MAX : filter.to),
      filter.filters_entries() ? filter.kind : std::string(),
      filter.filters_entries() && !filter.entry_name.empty() ? contains_pattern(filter.entry_name)
                                                             : std::string()};
  result_t counted(nullptr, &PQclear);
  std::vector<std::string> count_params = params;
  // The count stops at max_counted_uploads, because the inner LIMIT ends the scan there. total is
  // never larger than that cap, and it stays 0 if the count fails.
  count_params.push_back(std::to_string(max_counted_uploads));
  if (query("SELECT COUNT(*) FROM (SELECT 1" + where + " LIMIT $6) AS t", count_params, counted) &&
      rows(counted) > 0) {
    total = number(counted, 0, 0);
  }
  result_t r(nullptr, &PQclear);
  std::vector<std::string> page_params = params;
  page_params.push_back(std::to_string(limit));
  page_params.push_back(std::to_string(offset));
  std::vector<attempt_t> out;
  // Newest first, with id breaking ties, so that pages keep a stable order between calls.
  if (!query("SELECT u.id, u.file_name, u.received, u.remote, u.size, u.entry_count, u.packed, u.unpacked, "
             "u.listing_error" +
                 where + " ORDER BY u.received DESC, u.id DESC LIMIT $6 OFFSET $7",
             page_params, r)) {
    return out;
  }
  // The page query does not select the site, so it is filled in from the argument.
  for (int i = 0; i < rows(r); ++i) {
    pg_upload_t u;
    u.id = number(r, i, 0);
    u.site = site;
    u.file_name = value(r, i, 1);
    u.received = number(r, i, 2);
    u.remote = value(r, i, 3);
    u.size = unsigned_number(r, i, 4);
    u.entry_count = number(r, i, 5);
    u.packed = unsigned_number(r, i, 6);
    u.unpacked = unsigned_number(r, i, 7);
    u.listing_error = value(r, i, 8);
    out.push_back(stored_attempt(u));
  }
  return out;
}

// Each match is fetched again through entry(), one query per matching entry, so the limit also
// bounds those extra queries.
std::vector<entry_row_t> pg_upload_index_t::matching_entries(std::int64_t attempt_id,
                                                             const upload_filter_t& filter,
                                                             std::int64_t limit) {
  result_t r(nullptr, &PQclear);
  std::vector<entry_row_t> out;
  // $2 and $3 are unused here; the rule's parameters keep their numbers.
  if (!query(std::string("SELECT e.i - 1 FROM uploads u CROSS JOIN LATERAL jsonb_array_elements(u.entries) "
                         "WITH ORDINALITY AS e(v, i) WHERE u.id = $1 AND $2 = $3 AND ") +
                 entry_rule + " ORDER BY e.i LIMIT $6",
             {std::to_string(attempt_id), "", "", filter.kind,
              filter.entry_name.empty() ? std::string() : contains_pattern(filter.entry_name),
              std::to_string(limit)},
             r)) {
    return out;
  }
  for (int i = 0; i < rows(r); ++i) {
    entry_row_t row;
    if (entry(attempt_id, number(r, i, 0), row)) out.push_back(std::move(row));
  }
  return out;
}

// If the site has more than one archive of this name, the newest is returned.
bool pg_upload_index_t::find_upload(const std::string& site, const std::string& file_name, attempt_t& out) {
  result_t r(nullptr, &PQclear);
  if (!query("SELECT id, received, remote, size, entry_count, packed, unpacked, listing_error FROM uploads "
             "WHERE site = $1 AND file_name = $2 ORDER BY received DESC, id DESC LIMIT 1",
             {site, file_name}, r) ||
      rows(r) == 0) {
    return false;
  }
  pg_upload_t u;
  u.id = number(r, 0, 0);
  u.site = site;
  u.file_name = file_name;
  u.received = number(r, 0, 1);
  u.remote = value(r, 0, 2);
  u.size = unsigned_number(r, 0, 3);
  u.entry_count = number(r, 0, 4);
  u.packed = unsigned_number(r, 0, 5);
  u.unpacked = unsigned_number(r, 0, 6);
  u.listing_error = value(r, 0, 7);
  out = stored_attempt(u);
  return true;
}

bool pg_upload_index_t::dump(std::int64_t attempt_id, std::int64_t index, dump_row_t& out) {
  result_t r(nullptr, &PQclear);
  if (!query(
          std::string("SELECT ") + dump_columns + dump_from + " AND u.id = $1 AND (d.v ->> 'i')::bigint = $2",
          {std::to_string(attempt_id), std::to_string(index)}, r) ||
      rows(r) == 0) {
    return false;
  }
  out = read_dump(r, 0, 0);
  return true;
}

std::vector<dump_row_t> pg_upload_index_t::dumps(const dump_filter_t& filter, std::int64_t offset,
                                                 std::int64_t limit, std::int64_t& total) {
  total = 0;
  // Empty texts leave their rule out ($2, $3); $4 is the signature when by_signature ($5).
  const std::string where =
      " AND u.received >= $1 AND ($2 = '' OR u.site = $2) AND ($3 = '' OR d.v ->> 'cm' = $3) AND "
      "(NOT $5::boolean OR d.v ->> 'sg' = $4)";
  const std::vector<std::string> params{std::to_string(filter.since), filter.site, filter.crash_module,
                                        filter.signature, filter.by_signature ? "true" : "false"};
  result_t r(nullptr, &PQclear);
  // If the count fails, total stays 0 and nothing is listed.
  if (!query(std::string("SELECT COUNT(*)") + dump_from + where, params, r)) return {};
  total = number(r, 0, 0);
  auto with_page = params;
  with_page.push_back(std::to_string(limit));
  with_page.push_back(std::to_string(offset));
  // Reusing r frees the count's result when the page result replaces it.
  if (!query(std::string("SELECT ") + dump_columns + dump_from + where +
                 " ORDER BY u.received DESC, u.id DESC, (d.v ->> 'i')::bigint LIMIT $6 OFFSET $7",
             with_page, r)) {
    return {};
  }
  std::vector<dump_row_t> out;
  for (int i = 0; i < rows(r); ++i) out.push_back(read_dump(r, i, 0));
  return out;
}

std::vector<crash_group_t> pg_upload_index_t::crash_groups(std::int64_t since, std::int64_t offset,
                                                           std::int64_t limit, std::int64_t& total) {
  total = 0;
  result_t r(nullptr, &PQclear);
  // Counts distinct signatures among the dumps received since the given time.
  if (!query(std::string("SELECT COUNT(DISTINCT d.v ->> 'sg')") + dump_from + " AND u.received >= $1",
             {std::to_string(since)}, r)) {
    return {};
  }
  total = number(r, 0, 0);
  // Each group with its newest dump as the example (rank 1 within the signature).
  if (!query(std::string("WITH m AS (SELECT ") + dump_columns +
                 ", d.v ->> 'sg' AS sig, COUNT(*) OVER w AS n, "
                 "MIN(u.received) OVER w AS first_seen, MAX(u.received) OVER w AS last_seen, "
                 "ROW_NUMBER() OVER (PARTITION BY d.v ->> 'sg' ORDER BY u.received DESC, u.id DESC, "
                 "(d.v ->> 'i')::bigint) AS k" +
                 dump_from +
                 " AND u.received >= $1 WINDOW w AS (PARTITION BY d.v ->> 'sg')), "
                 "g AS (SELECT d.v ->> 'sg' AS sig, COUNT(DISTINCT u.site) AS sites, "
                 "COUNT(DISTINCT u.site || chr(10) || u.remote) AS pcs" +
                 dump_from +
                 " AND u.received >= $1 GROUP BY d.v ->> 'sg') "
                 "SELECT m.*, g.sites, g.pcs FROM m JOIN g ON g.sig = m.sig WHERE m.k = 1 "
                 "ORDER BY m.n DESC, m.sig LIMIT $2 OFFSET $3",
             {std::to_string(since), std::to_string(limit), std::to_string(offset)}, r)) {
    return {};
  }
  std::vector<crash_group_t> out;
  for (int i = 0; i < rows(r); ++i) {
    crash_group_t g;
    // Row layout: columns 0–23 are the example dump, then 24 is sig, 25 is n, 26 is first_seen, 27
    // is last_seen and 28 is k, which is skipped; 29 and 30 come from g.
    g.example = read_dump(r, i, 0);
    g.signature = value(r, i, 24);
    g.count = number(r, i, 25);
    g.first = number(r, i, 26);
    g.last = number(r, i, 27);
    g.sites = number(r, i, 29);
    // pcs joins site and remote with a newline, so the same remote seen at two sites counts as
    // two.
    g.pcs = number(r, i, 30);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> pg_upload_index_t::crash_modules(const std::string& site, std::int64_t limit) {
  result_t r(nullptr, &PQclear);
  // Distinct, non-empty crash modules of one site, in alphabetical order.
  if (!query(std::string("SELECT DISTINCT d.v ->> 'cm' AS m") + dump_from +
                 " AND u.site = $1 AND d.v ->> 'cm' <> '' ORDER BY m LIMIT $2",
             {site, std::to_string(limit)}, r)) {
    return {};
  }
  std::vector<std::string> out;
  for (int i = 0; i < rows(r); ++i) out.push_back(value(r, i, 0));
  return out;
}

std::vector<attempt_t> pg_upload_index_t::prune_candidates(std::int64_t cutoff, std::uint64_t cap,
                                                           std::int64_t limit) {
  result_t r(nullptr, &PQclear);
  // newer: the bytes of this archive and every newer one; past the cap, this one goes.
  if (!query("SELECT id, site, file_name, received, size FROM (SELECT id, site, file_name, received, size, "
             "SUM(size) OVER (ORDER BY received DESC, id DESC) AS newer FROM uploads) a "
             "WHERE ($1::bigint > 0 AND received < $1::bigint) OR ($2::bigint > 0 AND newer > $2::bigint) "
             "ORDER BY received, id LIMIT $3",
             {std::to_string(cutoff), std::to_string(cap), std::to_string(limit)}, r)) {
    return {};
  }
  std::vector<attempt_t> out;
  for (int i = 0; i < rows(r); ++i) {
    pg_upload_t u;
    u.id = number(r, i, 0);
    u.site = value(r, i, 1);
    u.file_name = value(r, i, 2);
    u.received = number(r, i, 3);
    u.size = unsigned_number(r, i, 4);
    out.push_back(stored_attempt(u));
  }
  return out;
}

bool pg_upload_index_t::forget_uploads(const std::vector<std::int64_t>& ids) {
  // Builds a PostgreSQL array literal such as {3,7,9}; an empty id list gives {} and deletes
  // nothing.
  std::string list = "{";
  for (std::int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
  list += "}";
  std::string error;
  pg_lease_t lease = pool_.acquire(wait_for_connection, error);
  result_t r(nullptr, &PQclear);
  // The delete and the per-site counter updates commit together. On any failure the open
  // transaction is rolled back when the lease returns its connection to the pool.
  const bool ok = lease && lease.exec("BEGIN", error) &&
                  lease.exec(
                      "WITH gone AS (DELETE FROM uploads WHERE id = ANY($1::bigint[]) RETURNING site, size) "
                      "UPDATE sites s SET archives = s.archives - g.n, total_size = s.total_size - g.bytes "
                      "FROM (SELECT site, COUNT(*) AS n, SUM(size) AS bytes FROM gone GROUP BY site) g "
                      "WHERE s.site = g.site",
                      {list}, r, error) &&
                  lease.exec("COMMIT", error);
  if (!ok) std::fprintf(stderr, "log_receiver: index: %s\n", error.c_str());
  return ok;
}

std::int64_t pg_upload_index_t::forget_refusals_before(std::int64_t cutoff, std::int64_t limit) {
  result_t r(nullptr, &PQclear);
  // DELETE takes no LIMIT in PostgreSQL, so a ctid subquery picks at most limit rows. The result
  // is the number deleted, or -1 if the query fails.
  if (!query("WITH gone AS (DELETE FROM refusals WHERE ctid IN (SELECT ctid FROM refusals WHERE last < $1 "
             "LIMIT $2) RETURNING 1) SELECT COUNT(*) FROM gone",
             {std::to_string(cutoff), std::to_string(limit)}, r)) {
    return -1;
  }
  return number(r, 0, 0);
}

std::vector<std::string> pg_upload_index_t::indexed_sites() {
  result_t r(nullptr, &PQclear);
  std::vector<std::string> out;
  if (!query("SELECT DISTINCT site FROM uploads ORDER BY site", {}, r)) return out;
  for (int i = 0; i < rows(r); ++i) out.push_back(value(r, i, 0));
  return out;
}

std::vector<indexed_name_t> pg_upload_index_t::indexed_names(const std::string& site) {
  result_t r(nullptr, &PQclear);
  std::vector<indexed_name_t> out;
  // Ordered by id, which is insertion order when ids come from a sequence.
  if (!query("SELECT id, file_name FROM uploads WHERE site = $1 ORDER BY id", {site}, r)) return out;
  for (int i = 0; i < rows(r); ++i) out.push_back({number(r, i, 0), value(r, i, 1)});
  return out;
}

// Always fails with this message: this index is never rebuilt from archives.
bool pg_upload_index_t::reindex(const std::vector<stored_upload_t>&, const archive_reader_t&,
                                std::string& error) {
  error = "a PostgreSQL index is not rebuilt from one receiver's archives";
  return false;
}

}  // namespace receiver::pg
