#include "tools/log_receiver/postgres/pg_index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace receiver::pg {

namespace {

// The schema, one step per version: step i brings version i to version i + 1.
const char* const migrations[] = {
    R"sql(
CREATE SEQUENCE uploads_id;
-- One partition per UTC day (uploads_pYYYYMMDD), made on the day's first upload.
CREATE TABLE uploads (
  id            bigint NOT NULL DEFAULT nextval('uploads_id'),
  day           date NOT NULL,
  site          text NOT NULL,
  file_name     text NOT NULL,
  received      bigint NOT NULL,
  remote        text NOT NULL,
  size          bigint NOT NULL,
  entry_count   bigint NOT NULL,
  packed        bigint NOT NULL,
  unpacked      bigint NOT NULL,
  listing_error text NOT NULL DEFAULT '',
  -- [{"n": name, "s": size, "p": packed, "m": method, "o": offset}, ...]; a name that is not UTF-8 (or holds
  -- a NUL) is "h": its bytes in hex instead of "n".
  entries       jsonb NOT NULL DEFAULT '[]',
  PRIMARY KEY (day, id),
  UNIQUE (day, site, file_name)
) PARTITION BY RANGE (day);
CREATE INDEX uploads_by_site ON uploads (site, received DESC);
CREATE INDEX uploads_by_id ON uploads (id);
CREATE TABLE sites (
  site         text PRIMARY KEY,
  last_attempt bigint NOT NULL,
  last_upload  bigint NOT NULL,
  archives     bigint NOT NULL,
  total_size   bigint NOT NULL
);
CREATE INDEX sites_by_time ON sites (last_attempt DESC);
CREATE TABLE refusals (
  site    text NOT NULL,
  remote  text NOT NULL,
  outcome integer NOT NULL,
  reason  text NOT NULL,
  first   bigint NOT NULL,
  last    bigint NOT NULL,
  count   bigint NOT NULL,
  PRIMARY KEY (site, remote, outcome)
);
CREATE INDEX refusals_by_time ON refusals (last);
CREATE INDEX refusals_by_site ON refusals (site, last DESC);
)sql",
    R"sql(
-- The summaries of an archive's crash dumps, kept in its row so that they go with its day:
-- [{"i": entry index, "r": readable, "e": error, "sg": signature, "mm": main module, "mv": its version,
--   "ec": exception code, "en": its name, "ea": exception address, "cm": crash module, "co": offset in it,
--   "w": windows, "p": processor, "ct": crash time, "ut": uptime, "th": thread id, "dm": damaged}, ...]
ALTER TABLE uploads ADD COLUMN dumps jsonb NOT NULL DEFAULT '[]';
CREATE INDEX uploads_with_dumps ON uploads (received) WHERE dumps <> '[]';
CREATE INDEX uploads_by_name ON uploads (site, file_name);
)sql",
};
constexpr int migration_count = sizeof migrations / sizeof migrations[0];
static_assert(migration_count == pg_index_t::schema_version, "one migration per schema version");

// Whether bytes are UTF-8 that PostgreSQL takes as text: well-formed, no NUL, no surrogates or overlongs.
bool is_text(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Text for a text column: bytes PostgreSQL would refuse become '?'.
std::string as_text(const std::string& s) {
  if (is_text(s)) return s;
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x80 && c != 0) ? c : '?';
  return out;
}

void json_string(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string entries_json(const std::vector<pg_entry_t>& entries) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (const auto& e : entries) {
    if (out.size() > 1) out += ',';
    if (is_text(e.name)) {
      out += "{\"n\":";
      json_string(out, e.name);
    } else {
      out += "{\"h\":\"";
      for (unsigned char c : e.name) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      out += '"';
    }
    out += ",\"s\":" + std::to_string(e.size) + ",\"p\":" + std::to_string(e.packed) +
           ",\"m\":" + std::to_string(e.method) + ",\"o\":" + std::to_string(e.offset) + "}";
  }
  return out + "]";
}

std::string dumps_json(const std::vector<dump_summary_t>& dumps) {
  std::string out = "[";
  auto text = [&out](const char* key, const std::string& v) {
    out += ",\"";
    out += key;
    out += "\":";
    json_string(out, as_text(v));
  };
  for (const auto& d : dumps) {
    if (out.size() > 1) out += ',';
    out += "{\"i\":" + std::to_string(d.index) + ",\"r\":" + (d.readable ? "true" : "false");
    text("e", d.error);
    text("sg", d.signature);
    text("mm", d.main_module);
    text("mv", d.main_version);
    out += ",\"ec\":" + std::to_string(d.exception_code);
    text("en", d.exception_name);
    out += ",\"ea\":" + std::to_string(d.exception_address);
    text("cm", d.crash_module);
    out += ",\"co\":" + std::to_string(d.crash_offset);
    text("w", d.windows);
    text("p", d.processor);
    out += ",\"ct\":" + std::to_string(d.crash_time) + ",\"ut\":" + std::to_string(d.uptime) +
           ",\"th\":" + std::to_string(d.thread_id);
    text("dm", d.damaged);
    out += '}';
  }
  return out + "]";
}

std::string from_hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

std::string value(const result_t& r, int row, int column) {
  return PQgetvalue(r.get(), row, column);
}
std::int64_t number(const result_t& r, int row, int column) {
  return std::strtoll(PQgetvalue(r.get(), row, column), nullptr, 10);
}

// The partition of a day: uploads_pYYYYMMDD.
std::string partition_name(const std::string& day) {
  std::string digits;
  for (char c : day) {
    if (c != '-') digits += c;
  }
  return "uploads_p" + digits;
}

std::string day_of_partition(const std::string& name) {
  std::string d = name.substr(9);
  return d.size() == 8 ? d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) : "";
}

}  // namespace

std::string pg_index_t::day_of(std::int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buffer;
}

bool pg_index_t::open(std::string& error) {
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  // Receivers that start together: one migrates, the others wait for it and then find the schema current.
  if (!lease.exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(schema_lock_key) +
                      "); CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)",
                  error)) {
    return false;
  }
  result_t r(nullptr, &PQclear);
  if (!lease.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, r, error)) return false;
  int version = static_cast<int>(number(r, 0, 0));
  if (version > schema_version) {
    error = "the index database has schema version " + std::to_string(version) +
            ", newer than this receiver's " + std::to_string(schema_version);
    return false;
  }
  for (int v = version; v < schema_version; ++v) {
    if (!lease.exec(migrations[v], error)) {
      error = "migrating the index to version " + std::to_string(v + 1) + ": " + error;
      return false;
    }
  }
  if (version != schema_version &&
      !lease.exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
                      std::to_string(schema_version) + ")",
                  error)) {
    return false;
  }
  return lease.exec("COMMIT", error);
}

bool pg_index_t::ensure_day(pg_lease_t& lease, const std::string& day, std::string& error) {
  {
    std::lock_guard<std::mutex> lock(days_mutex_);
    if (std::find(known_days_.begin(), known_days_.end(), day) != known_days_.end()) return true;
  }
  // Two receivers making the same day's table at once would collide in the catalog: one at a time.
  if (!lease.exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(partition_lock_key) +
                      "); CREATE TABLE IF NOT EXISTS " + partition_name(day) +
                      " PARTITION OF uploads FOR VALUES FROM ('" + day + "') TO (DATE '" + day +
                      "' + 1); COMMIT",
                  error)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(days_mutex_);
  known_days_.push_back(day);
  return true;
}

record_result_t pg_index_t::record_stored(const pg_upload_t& upload, std::int64_t& id, std::string& error) {
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return record_result_t::failed;
  const std::string day = day_of(upload.received);
  if (!ensure_day(lease, day, error)) return record_result_t::failed;
  if (!lease.exec("BEGIN", error)) return record_result_t::failed;
  result_t r(nullptr, &PQclear);
  if (!lease.exec("INSERT INTO uploads (day, site, file_name, received, remote, size, entry_count, packed, "
                  "unpacked, listing_error, entries, dumps) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
                  "$11::jsonb, "
                  "$12::jsonb) "
                  "ON CONFLICT (day, site, file_name) DO NOTHING RETURNING id",
                  {day, as_text(upload.site), as_text(upload.file_name), std::to_string(upload.received),
                   as_text(upload.remote), std::to_string(upload.size), std::to_string(upload.entry_count),
                   std::to_string(upload.packed), std::to_string(upload.unpacked),
                   as_text(upload.listing_error), entries_json(upload.entries), dumps_json(upload.dumps)},
                  r, error)) {
    return record_result_t::failed;
  }
  if (PQntuples(r.get()) == 0) {
    lease.exec("ROLLBACK", error);
    error.clear();
    return record_result_t::taken;
  }
  id = number(r, 0, 0);
  if (!lease.exec("INSERT INTO sites VALUES ($1, $2, $2, 1, $3) ON CONFLICT (site) DO UPDATE SET "
                  "last_attempt = GREATEST(sites.last_attempt, EXCLUDED.last_attempt), "
                  "last_upload = GREATEST(sites.last_upload, EXCLUDED.last_upload), "
                  "archives = sites.archives + 1, total_size = sites.total_size + EXCLUDED.total_size",
                  {as_text(upload.site), std::to_string(upload.received), std::to_string(upload.size)}, r,
                  error) ||
      !lease.exec("COMMIT", error)) {
    return record_result_t::failed;
  }
  return record_result_t::recorded;
}

bool pg_index_t::record_refusal(const std::string& site, bool listed, std::int64_t when,
                                const std::string& remote, int outcome, const std::string& reason,
                                std::string& error) {
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  const std::string s = as_text(site), t = std::to_string(when);
  return lease.exec("BEGIN", error) &&
         lease.exec(
             "INSERT INTO refusals VALUES ($1, $2, $3, $4, $5, $5, 1) ON CONFLICT (site, remote, outcome) "
             "DO UPDATE SET reason = EXCLUDED.reason, first = LEAST(refusals.first, EXCLUDED.first), "
             "last = GREATEST(refusals.last, EXCLUDED.last), count = refusals.count + 1",
             {s, as_text(remote), std::to_string(outcome), as_text(reason), t}, r, error) &&
         lease.exec(listed ? "INSERT INTO sites VALUES ($1, $2, 0, 0, 0) ON CONFLICT (site) DO UPDATE SET "
                             "last_attempt = GREATEST(sites.last_attempt, EXCLUDED.last_attempt)"
                           : "UPDATE sites SET last_attempt = GREATEST(last_attempt, $2) WHERE site = $1",
                    {s, t}, r, error) &&
         lease.exec("COMMIT", error);
}

bool pg_index_t::sites(const std::string& search, std::int64_t now, std::int64_t offset, std::int64_t limit,
                       std::vector<pg_site_t>& out, std::int64_t& total, std::string& error) {
  out.clear();
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  const std::string s = as_text(search);
  if (!lease.exec("SELECT COUNT(*) FROM sites WHERE strpos(site, $1) > 0", {s}, r, error)) return false;
  total = number(r, 0, 0);
  const std::int64_t day_ago = now - 86400, week_ago = now - 7 * 86400;
  // The day bounds let the planner look only at the partitions the counts can touch.
  if (!lease.exec(
          "SELECT s.site, s.last_attempt, s.last_upload, s.archives, s.total_size, "
          "(SELECT COUNT(*) FROM uploads u WHERE u.site = s.site AND u.day >= $4::date AND u.received >= "
          "$2), "
          "(SELECT COUNT(*) FROM uploads u WHERE u.site = s.site AND u.day >= $5::date AND u.received >= "
          "$3), "
          "(SELECT COALESCE(SUM(count), 0) FROM refusals f WHERE f.site = s.site AND f.last >= $2), "
          "(SELECT COALESCE(SUM(count), 0) FROM refusals f WHERE f.site = s.site AND f.last >= $3) "
          "FROM sites s WHERE strpos(s.site, $1) > 0 ORDER BY s.last_attempt DESC, s.site LIMIT $6 OFFSET $7",
          {s, std::to_string(day_ago), std::to_string(week_ago), day_of(day_ago), day_of(week_ago),
           std::to_string(limit), std::to_string(offset)},
          r, error)) {
    return false;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    pg_site_t site;
    site.site = value(r, i, 0);
    site.last_attempt = number(r, i, 1);
    site.last_upload = number(r, i, 2);
    site.archives = number(r, i, 3);
    site.total_size = static_cast<std::uint64_t>(number(r, i, 4));
    site.uploads_day = number(r, i, 5);
    site.uploads_week = number(r, i, 6);
    site.failures_day = number(r, i, 7);
    site.failures_week = number(r, i, 8);
    out.push_back(std::move(site));
  }
  return true;
}

bool pg_index_t::uploads(const std::string& site, std::int64_t offset, std::int64_t limit,
                         std::vector<pg_upload_t>& out, std::string& error) {
  out.clear();
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  if (!lease.exec(
          "SELECT id, site, file_name, remote, received, size, packed, unpacked, entry_count, "
          "listing_error FROM uploads WHERE site = $1 ORDER BY received DESC, id DESC LIMIT $2 OFFSET $3",
          {as_text(site), std::to_string(limit), std::to_string(offset)}, r, error)) {
    return false;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    pg_upload_t u;
    u.id = number(r, i, 0);
    u.site = value(r, i, 1);
    u.file_name = value(r, i, 2);
    u.remote = value(r, i, 3);
    u.received = number(r, i, 4);
    u.size = static_cast<std::uint64_t>(number(r, i, 5));
    u.packed = static_cast<std::uint64_t>(number(r, i, 6));
    u.unpacked = static_cast<std::uint64_t>(number(r, i, 7));
    u.entry_count = number(r, i, 8);
    u.listing_error = value(r, i, 9);
    out.push_back(std::move(u));
  }
  return true;
}

bool pg_index_t::refusals(const std::string& site, std::int64_t limit, std::vector<pg_refusal_t>& out,
                          std::string& error) {
  out.clear();
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  if (!lease.exec("SELECT site, remote, outcome, reason, first, last, count FROM refusals WHERE site = $1 "
                  "ORDER BY last DESC LIMIT $2",
                  {as_text(site), std::to_string(limit)}, r, error)) {
    return false;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    pg_refusal_t f;
    f.site = value(r, i, 0);
    f.remote = value(r, i, 1);
    f.outcome = static_cast<int>(number(r, i, 2));
    f.reason = value(r, i, 3);
    f.first = number(r, i, 4);
    f.last = number(r, i, 5);
    f.count = number(r, i, 6);
    out.push_back(std::move(f));
  }
  return true;
}

bool pg_index_t::has_upload(const std::string& day, const std::string& site, const std::string& file_name,
                            bool& found, std::string& error) {
  found = false;
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  // A day with no table yet has no rows; a text that is no date is an error.
  if (!lease.exec(
          "SELECT EXISTS (SELECT 1 FROM uploads WHERE day = $1::date AND site = $2 AND file_name = $3)",
          {day, as_text(site), as_text(file_name)}, r, error)) {
    return false;
  }
  found = value(r, 0, 0) == "t";
  return true;
}

bool pg_index_t::entries(std::int64_t upload_id, std::int64_t offset, std::int64_t limit,
                         std::vector<pg_entry_t>& out, std::string& error) {
  out.clear();
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  if (!lease.exec("SELECT e.v->>'n', e.v->>'h', e.v->>'s', e.v->>'p', e.v->>'m', e.v->>'o' FROM uploads u "
                  "CROSS JOIN LATERAL jsonb_array_elements(u.entries) WITH ORDINALITY AS e(v, i) "
                  "WHERE u.id = $1 AND e.i > $2 ORDER BY e.i LIMIT $3",
                  {std::to_string(upload_id), std::to_string(offset), std::to_string(limit)}, r, error)) {
    return false;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    pg_entry_t e;
    e.name = PQgetisnull(r.get(), i, 0) ? from_hex(value(r, i, 1)) : value(r, i, 0);
    e.size = static_cast<std::uint64_t>(number(r, i, 2));
    e.packed = static_cast<std::uint64_t>(number(r, i, 3));
    e.method = static_cast<int>(number(r, i, 4));
    e.offset = static_cast<std::uint64_t>(number(r, i, 5));
    out.push_back(std::move(e));
  }
  return true;
}

bool pg_index_t::prune_before(std::int64_t cutoff, std::vector<std::string>& days, std::string& error) {
  days.clear();
  pg_lease_t lease = pool_.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  const std::string cutoff_day = day_of(cutoff);
  result_t r(nullptr, &PQclear);
  // Every day's table, whether still a partition, half detached (a detach a crash interrupted) or detached
  // and not yet dropped (a crash between the two).
  if (!lease.exec(
          "SELECT c.relname, i.inhrelid IS NOT NULL, COALESCE(i.inhdetachpending, false) FROM pg_class c "
          "LEFT JOIN pg_inherits i ON i.inhrelid = c.oid WHERE c.relkind = 'r' AND "
          "c.relnamespace = current_schema()::regnamespace AND c.relname ~ '^uploads_p[0-9]{8}$' "
          "ORDER BY c.relname",
          {}, r, error)) {
    return false;
  }
  struct table_t {
    std::string name, day;
    bool attached, pending;
  };
  std::vector<table_t> tables;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    table_t t{value(r, i, 0), "", value(r, i, 1) == "t", value(r, i, 2) == "t"};
    t.day = day_of_partition(t.name);
    if (!t.day.empty() && t.day < cutoff_day) tables.push_back(t);
  }
  for (const auto& t : tables) {
    // Detached without stopping uploads to other days (no lock on the whole table for long); the detach
    // runs outside any transaction.
    if (t.pending) {
      if (!lease.exec("ALTER TABLE uploads DETACH PARTITION " + t.name + " FINALIZE", error)) return false;
    } else if (t.attached) {
      if (!lease.exec("ALTER TABLE uploads DETACH PARTITION " + t.name + " CONCURRENTLY", error))
        return false;
    }
    // The sites' totals lose the day's archives in the transaction that drops them: either both or neither.
    if (!lease.exec(
            "BEGIN; UPDATE sites s SET archives = s.archives - g.n, total_size = s.total_size - g.bytes "
            "FROM (SELECT site, COUNT(*) AS n, SUM(size) AS bytes FROM " +
                t.name + " GROUP BY site) g WHERE s.site = g.site; DROP TABLE " + t.name + "; COMMIT",
            error)) {
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(days_mutex_);
      known_days_.erase(std::remove(known_days_.begin(), known_days_.end(), t.day), known_days_.end());
    }
    days.push_back(t.day);
  }
  return lease.exec("DELETE FROM refusals WHERE last < " + std::to_string(cutoff), error);
}

pg_advisory_lock_t::~pg_advisory_lock_t() {
  if (lease_) {
    std::string error;
    result_t r(nullptr, &PQclear);
    lease_.exec("SELECT pg_advisory_unlock($1)", {std::to_string(key_)}, r, error);
  }
}

bool pg_advisory_lock_t::try_take(pg_pool_t& pool, std::int64_t key, pg_advisory_lock_t& out,
                                  std::string& error) {
  error.clear();
  pg_lease_t lease = pool.acquire(std::chrono::seconds(30), error);
  if (!lease) return false;
  result_t r(nullptr, &PQclear);
  if (!lease.exec("SELECT pg_try_advisory_lock($1)", {std::to_string(key)}, r, error)) return false;
  if (value(r, 0, 0) != "t") return false;
  out = pg_advisory_lock_t();
  out.lease_ = std::move(lease);
  out.key_ = key;
  return true;
}

bool pg_advisory_lock_t::held() {
  if (!lease_ || PQstatus(lease_.get()) != CONNECTION_OK) return false;
  // Asked of pg_locks rather than assumed: a connection made again has lost the lock.
  result_t r(nullptr, &PQclear);
  std::string error;
  if (!lease_.exec(
          "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
          "pid = pg_backend_pid() AND objsubid = 1 AND ((classid::bigint << 32) | objid::bigint) = $1)",
          {std::to_string(key_)}, r, error)) {
    return false;
  }
  return value(r, 0, 0) == "t";
}

}  // namespace receiver::pg
