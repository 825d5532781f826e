#include "tools/log_receiver/receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "tools/log_receiver/code_page.h"
#include "tools/log_receiver/crash_summary.h"
#include "tools/log_receiver/crashes_page.h"
#include "tools/log_receiver/multipart_reader.h"
#include "tools/log_receiver/pages.h"
#include "tools/log_receiver/zip_entry.h"

namespace receiver {
namespace {

constexpr std::size_t entry_text_limit = 256 * 1024;

// What the handler of the current request wants in its log line. Requests are served start to end on one
// thread, the logger included, so a thread-local note belongs to the request being logged. The reply body
// is never read for the log: it may be compressed.
struct request_note_t {
  std::string site;
  std::string text;
};
thread_local request_note_t current_note;

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

void answer(http_response_t& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
  current_note.text = text;
}

void answer_page(http_response_t& res, int status, const std::string& title, const std::string& text) {
  res.status = status;
  res.set_content(render_message_page(title, text), "text/html; charset=utf-8");
  current_note.text = text;
}

// Answers a refused upload and records the refusal. Whether the connection can carry another request is the
// server's call: it ends the connection when the body was not read to its end.
void refuse(receiver_context_t& ctx, const http_request_t& req, http_response_t& res, const std::string& site,
            int status, const std::string& reason) {
  answer(res, status, reason);
  const bool listed = ctx.tokens.current()->lists(req.param(upload::contract::site_key));
  // An id not in the tokens file gets no row of its own (probes would fill the sites list): its refusals
  // are grouped per address under the empty site, with the last id tried in the reason.
  const std::string kept_reason =
      listed || site.empty() ? reason : reason + " (site id " + printable(site.substr(0, 100)) + ")";
  ctx.index.record_refusal(site, listed, now_seconds(), req.remote, status, kept_reason);
}

// The checks that need only the request line and headers, in this order: site given, token right, size
// within the limit, a multipart form. 0 when the upload may go on; else the status it was refused with.
int check_upload_head(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string raw_site = req.param(upload::contract::site_key);
  // Kept exactly: the store and the index derive their keys from it one to one.
  const std::string& site = raw_site;
  current_note.site = site;
  if (raw_site.empty()) {
    refuse(ctx, req, res, site, 400, std::string("missing ") + upload::contract::site_key);
    return 400;
  }
  const std::shared_ptr<const token_table_t> tokens = ctx.tokens.current();
  if (tokens->enabled() && (!req.has_param(upload::contract::token_key) ||
                            !tokens->accepts(raw_site, req.param(upload::contract::token_key)))) {
    refuse(ctx, req, res, site, 401, "unknown site or wrong token");
    return 401;
  }
  if (req.content_length && *req.content_length > ctx.max_bytes) {
    refuse(ctx, req, res, site, 413,
           "request too large (" + std::to_string(*req.content_length) + " bytes, limit " +
               std::to_string(ctx.max_bytes) + ")");
    res.close = true;  // the body is not read at all
    return 413;
  }
  if (multipart_boundary(req.header("Content-Type")).empty()) {
    refuse(ctx, req, res, site, 400, "not a multipart form");
    return 400;
  }
  return 0;
}

// Reads a refused upload's body to its end and throws it away unparsed, a buffer at a time, up to the size
// limit. A client that asked to wait for "100 Continue" does not send the body at all.
void discard_body(receiver_context_t& ctx, const http_request_t& req, http_body_t& body) {
  if (req.expect_continue || !req.has_body()) return;
  if (req.content_length && *req.content_length > ctx.max_bytes) return;
  char buffer[16384];
  std::uint64_t seen = 0;
  for (;;) {
    const long n = body.read(buffer, sizeof buffer);
    if (n <= 0) return;
    seen += static_cast<std::uint64_t>(n);
    if (seen > ctx.max_bytes) return;
  }
}

// Takes one of the upload slots; the destructor gives it back.
class upload_slot_t {
 public:
  explicit upload_slot_t(receiver_context_t& ctx) : ctx_(ctx) {
    taken_ = ctx_.active_uploads.fetch_add(1) < ctx_.max_uploads;
  }
  ~upload_slot_t() { ctx_.active_uploads.fetch_sub(1); }
  bool taken() const { return taken_; }

 private:
  receiver_context_t& ctx_;
  bool taken_;
};

void handle_upload(receiver_context_t& ctx, const http_request_t& req, http_body_t& body,
                   http_response_t& res) {
  const int refused = check_upload_head(ctx, req, res);
  if (refused != 0) {
    // A client that sends its whole body before it reads the answer (WinHTTP does) would get a connection
    // reset instead of the answer if the body were left unread, so a body within the size limit is read
    // and thrown away: never parsed, stored or held. A body over the limit is not read at all.
    if (refused != 413) discard_body(ctx, req, body);
    return;
  }
  const std::string site = current_note.site;
  upload_slot_t slot(ctx);
  if (!slot.taken()) {
    refuse(ctx, req, res, site, 503, "too many uploads at once, try again later");
    discard_body(ctx, req, body);
    return;
  }

  std::string error;
  std::unique_ptr<archive_temp_t> file = ctx.store.begin(error);
  if (!file) return refuse(ctx, req, res, site, 500, error);

  bool in_field = false, found = false;
  std::string file_name;
  multipart_reader_t form(
      multipart_boundary(req.header("Content-Type")),
      [&](const std::string& name, const std::string& part_file_name) {
        // Only the first part named log_file is kept; other parts are read past.
        in_field = !found && name == FORM_FIELD;
        if (in_field) {
          found = true;
          file_name = part_file_name;
        }
        return true;
      },
      [&](const char* data, std::size_t length) { return !in_field || file->write(data, length); });
  std::uint64_t body_bytes = 0;
  bool too_large = false;
  long n = 0;
  static thread_local char buffer[65536];
  while ((n = body.read(buffer, sizeof buffer)) > 0) {
    body_bytes += static_cast<std::uint64_t>(n);
    if (body_bytes > ctx.max_bytes) {
      too_large = true;
      break;
    }
    if (!form.feed(buffer, static_cast<std::size_t>(n))) break;
  }
  // A failed upload's partial file goes before the refusal is recorded: on a full disk, the index needs
  // the room it took.
  const std::string write_error = file->write_error();
  if (too_large || !write_error.empty() || n < 0 || !form.finished() || !found) file.reset();
  if (too_large) {
    refuse(ctx, req, res, site, 413, "request too large (limit " + std::to_string(ctx.max_bytes) + ")");
    res.close = true;
    return;
  }
  if (!write_error.empty()) return refuse(ctx, req, res, site, 500, write_error);
  if (n < 0) return refuse(ctx, req, res, site, 400, "incomplete or malformed form: " + body.failure());
  if (!form.finished()) {
    return refuse(ctx, req, res, site, 400,
                  "incomplete or malformed form" + (form.error().empty() ? "" : ": " + form.error()));
  }
  if (!found) return refuse(ctx, req, res, site, 400, std::string("missing form part ") + FORM_FIELD);

  // The archive's entries, and its crash dumps, are read once, from the whole temporary before it is kept;
  // the pages only ever use the index. A dump that cannot be read is recorded as such: it never fails the
  // upload.
  const zip_listing_t listing = read_zip_listing_file(file->local_path(), max_indexed_entries);
  const std::vector<dump_summary_t> dumps =
      read_dump_summaries(file->local_path(), listing, max_indexed_entries);
  // A name is free when neither the store nor the index holds it: a row whose file was removed by hand
  // keeps its name.
  stored_upload_t stored;
  if (!ctx.store.commit(
          *file, req.param(upload::contract::site_key), file_name,
          [&ctx](const std::string& s, const std::string& n) { return ctx.index.name_taken(s, n); }, stored,
          error)) {
    file.reset();
    return refuse(ctx, req, res, site, 500, error);
  }
  // The answer goes out once the row is committed: a 200 means the archive and its row are kept.
  // The row's time is the archive's: a store that files archives by day finds the day from the row.
  const std::int64_t received = stored.modified != 0 ? stored.modified : now_seconds();
  if (!ctx.index.record_stored(stored, received, req.remote, listing, error, dumps)) {
    ctx.store.remove(stored.site, stored.file_name);
    return refuse(ctx, req, res, site, 500, error);
  }
  answer(res, 200,
         "stored " + stored.site + "/" + stored.file_name + " (" + std::to_string(stored.size) + " bytes)");
}

std::int64_t page_param(const http_request_t& req) {
  const std::string text = req.param("page");
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 1;
  const std::int64_t page = std::stoll(text);
  return page < 1 ? 1 : page;
}

void handle_sites(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  if (req.has_param("site")) {
    res.set_redirect(site_url(req.param("site")));
    return;
  }
  const std::string search = req.param("q").substr(0, 200);
  const std::int64_t page = page_param(req);
  const std::int64_t now = now_seconds();
  std::int64_t total = 0;
  const auto sites = ctx.index.sites(search, now, (page - 1) * sites_per_page, sites_per_page, total);
  res.set_content(render_sites_page(sites, search, page, total, now), "text/html; charset=utf-8");
}

// "2024-05-06T21:00" or "2024-05-06" (the receiver's local time) as seconds since 1970; 0 when empty or not
// such a time.
std::int64_t local_time_param(const std::string& text) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  char tail = 0;
  const int n =
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &year, &month, &day, &hour, &minute, &tail);
  if ((n != 3 && n < 5) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
    return 0;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

void handle_site(receiver_context_t& ctx, const http_request_t& req, http_response_t& res,
                 const std::string& site) {
  const std::int64_t now = now_seconds();
  site_summary_t summary;
  if (!ctx.index.site(site, now, summary))
    return answer_page(res, 404, "Not found", "No uploads from this site.");
  const std::int64_t page = page_param(req);
  site_filter_view_t view;
  upload_filter_t filter_by;
  view.from = req.param("from").substr(0, 40);
  view.to = req.param("to").substr(0, 40);
  view.kind = req.param("kind") == "dumps" || req.param("kind") == "logs" ? req.param("kind") : "";
  view.name = req.param("name").substr(0, 300);
  filter_by.from = local_time_param(view.from);
  filter_by.to = local_time_param(view.to);
  filter_by.kind = view.kind;
  filter_by.entry_name = view.name;
  const bool filtered = filter_by.from != 0 || filter_by.to != 0 || filter_by.filters_entries();
  std::vector<attempt_t> listed;
  if (filtered) {
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"from", view.from},
                                     {"to", view.to},
                                     {"kind", view.kind},
                                     {"name", view.name}}) {
      if (!value.empty())
        view.query += (view.query.empty() ? "" : "&") + std::string(key) + "=" + url_encode(value);
    }
    listed =
        ctx.index.find_uploads(site, filter_by, (page - 1) * uploads_per_page, uploads_per_page, view.total);
  } else {
    listed = ctx.index.uploads(site, (page - 1) * uploads_per_page, uploads_per_page);
  }
  std::vector<listed_upload_t> uploads;
  for (attempt_t& upload : listed) {
    listed_upload_t item;
    // Under an entry filter the entries that pass come first, so the dump looked for is on this page.
    item.entries = filter_by.filters_entries()
                       ? ctx.index.matching_entries(upload.id, filter_by, entries_on_site_page)
                       : ctx.index.entries(upload.id, 0, entries_on_site_page);
    item.upload = std::move(upload);
    uploads.push_back(std::move(item));
  }
  dump_filter_t filter;
  filter.site = site;
  filter.crash_module = req.param("module").substr(0, 300);
  std::int64_t dump_total = 0;
  const auto dumps = ctx.index.dumps(filter, 0, dumps_per_page, dump_total);
  const std::string crashes = render_site_crashes(
      site, dumps, ctx.index.crash_modules(site, crash_modules_shown), filter.crash_module, dump_total);
  res.set_content(
      render_site_page(summary, uploads, ctx.index.refusals(site, refusals_shown), page, now, crashes, view),
      "text/html; charset=utf-8");
}

// The stored archive named in the path, or a 404 page.
bool find_archive(receiver_context_t& ctx, const std::string& site, const std::string& name,
                  http_response_t& res, attempt_t& upload, stored_upload_t& kept) {
  if (!ctx.index.find_upload(site, name, upload) || !ctx.store.stat(site, name, kept)) {
    answer_page(res, 404, "Not found", "No such archive.");
    return false;
  }
  return true;
}

void handle_download(receiver_context_t& ctx, http_response_t& res, const std::string& site,
                     const std::string& name) {
  attempt_t upload;
  stored_upload_t kept;
  if (!find_archive(ctx, site, name, res, upload, kept)) return;
  res.set_header("Content-Type", "application/zip");
  res.set_header("Content-Disposition", "attachment; filename=\"" + upload.file_name + "\"");
  res.producer_length = kept.size;
  const archive_store_t* store = &ctx.store;
  res.producer = [store, kept](const http_sink_t& sink) {
    static thread_local char buffer[65536];
    for (std::uint64_t offset = 0; offset < kept.size;) {
      const long n =
          store->read(kept.site, kept.file_name, offset, buffer,
                      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, kept.size - offset)));
      if (n <= 0 || !sink(buffer, static_cast<std::size_t>(n))) return false;
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  };
}

void handle_entries(receiver_context_t& ctx, const http_request_t& req, http_response_t& res,
                    const std::string& site, const std::string& name) {
  attempt_t upload;
  stored_upload_t kept;
  if (!find_archive(ctx, site, name, res, upload, kept)) return;
  const std::int64_t page = page_param(req);
  const auto entries = ctx.index.entries(upload.id, (page - 1) * entries_per_page, entries_per_page);
  res.set_content(render_entries_page(upload, entries, ctx.index.indexed_entries(upload.id), page),
                  "text/html; charset=utf-8");
}

range_reader_t archive_reader(const archive_store_t& store, const stored_upload_t& kept) {
  return [&store, kept](std::uint64_t offset, char* data, std::size_t length) {
    return store.read(kept.site, kept.file_name, offset, data, length);
  };
}

bool looks_binary(const std::string& text) {
  std::size_t controls = 0;
  for (unsigned char c : text) {
    if (c == 0) return true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
  }
  return controls * 100 > text.size();
}

void handle_entry(receiver_context_t& ctx, const http_request_t& req, http_response_t& res,
                  const std::string& site, const std::string& name, const std::string& index_text) {
  attempt_t upload;
  stored_upload_t kept;
  if (!find_archive(ctx, site, name, res, upload, kept)) return;
  entry_row_t row;
  if (index_text.size() >= 10 || !ctx.index.entry(upload.id, std::stoll(index_text), row))
    return answer_page(res, 404, "Not found", "No such entry.");

  if (req.param("download") == "1") {
    const std::string name = pc_text(row.entry.name);
    res.set_header("Content-Type", "application/octet-stream");
    res.set_header("Content-Disposition", content_disposition(name.substr(name.find_last_of('/') + 1),
                                                              "entry-" + std::to_string(row.index)));
    const archive_store_t* store = &ctx.store;
    res.producer = [store, kept, row](const http_sink_t& sink) {
      std::string error;
      return read_zip_entry(
          archive_reader(*store, kept), row.entry, UINT64_MAX,
          [&](const char* data, std::size_t length) { return sink(data, length); }, error);
    };
    return;
  }
  // A large entry shows its end by default, where a log's last lines before a crash are; ?from=start its
  // first bytes. The end is read through the whole entry, keeping at most twice the shown size.
  const bool tail = row.entry.uncompressed_size > entry_text_limit && req.param("from") != "start";
  std::string text, error;
  if (!read_zip_entry(
          archive_reader(ctx.store, kept), row.entry, tail ? UINT64_MAX : entry_text_limit,
          [&](const char* data, std::size_t length) {
            text.append(data, length);
            if (tail && text.size() > 2 * entry_text_limit) text.erase(0, text.size() - entry_text_limit);
            return true;
          },
          error)) {
    return answer_page(res, 500, "Cannot read the entry", error);
  }
  if (tail && text.size() > entry_text_limit) text.erase(0, text.size() - entry_text_limit);
  if (tail) {
    // From the first whole line on, so no line or character starts cut.
    const std::size_t line = text.find('\n');
    if (line != std::string::npos && line < 4096) text.erase(0, line + 1);
  }
  const bool truncated = row.entry.uncompressed_size > text.size();
  dump_row_t dump;
  const std::string summary =
      ctx.index.dump(upload.id, row.index, dump) ? render_dump_summary(dump.summary) : "";
  const bool binary = looks_binary(text);
  if (!binary) text = pc_text(text, truncated);
  res.set_content(render_entry_page(upload.site, upload, row, text, truncated, binary, summary, tail),
                  "text/html; charset=utf-8");
}

// The range of the crashes pages: a name they offer, or the default.
std::string crash_range(const http_request_t& req) {
  const std::string range = req.param("range");
  return crash_range_seconds(range) > 0 ? range : default_crash_range;
}

void handle_crashes(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string range = crash_range(req);
  const std::int64_t now = now_seconds();
  const std::int64_t page = page_param(req);
  std::int64_t total = 0;
  const auto groups = ctx.index.crash_groups(
      now - crash_range_seconds(range), (page - 1) * crash_groups_per_page, crash_groups_per_page, total);
  res.set_content(render_crashes_page(groups, range, page, total, now), "text/html; charset=utf-8");
}

void handle_crash_dumps(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string range = crash_range(req);
  const std::int64_t page = page_param(req);
  dump_filter_t filter;
  filter.by_signature = true;
  filter.signature = req.param("signature");
  filter.since = now_seconds() - crash_range_seconds(range);
  std::int64_t total = 0;
  const auto dumps = ctx.index.dumps(filter, (page - 1) * dumps_per_page, dumps_per_page, total);
  res.set_content(render_crash_dumps_page(filter.signature, dumps, range, page, total),
                  "text/html; charset=utf-8");
}

void handle_recent_dumps(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string text = req.param("hours");
  std::int64_t hours = 24;
  if (!text.empty() && text.size() < 5 && text.find_first_not_of("0123456789") == std::string::npos) {
    hours = std::max<std::int64_t>(1, std::stoll(text));
  }
  const std::int64_t page = page_param(req);
  dump_filter_t filter;
  filter.since = now_seconds() - hours * 3600;
  std::int64_t total = 0;
  const auto dumps = ctx.index.dumps(filter, (page - 1) * dumps_per_page, dumps_per_page, total);
  res.set_content(render_recent_dumps_page(hours, dumps, page, total), "text/html; charset=utf-8");
}

// The sites of the tokens file silent for the last hours: never uploaded first, then the longest silent.
struct silent_site_t {
  std::string site;
  std::int64_t last_upload = 0;  // 0: never
};

std::string html_link(const std::string& url, const std::string& text) {
  return "<a href=\"" + html_escape(url) + "\">" + html_escape(text) + "</a>";
}

std::vector<silent_site_t> silent_sites(receiver_context_t& ctx, std::int64_t since, std::int64_t now) {
  std::vector<silent_site_t> out;
  for (const std::string& id : ctx.tokens.current()->sites()) {
    site_summary_t summary;
    const std::int64_t last = ctx.index.site(id, now, summary) ? summary.last_upload : 0;
    if (last < since) out.push_back({id, last});
  }
  std::stable_sort(out.begin(), out.end(), [](const silent_site_t& a, const silent_site_t& b) {
    return a.last_upload < b.last_upload;
  });
  return out;
}

std::int64_t hours_param(const http_request_t& req, std::int64_t fallback) {
  const std::string text = req.param("hours");
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::max<std::int64_t>(1, std::stoll(text));
}

void handle_silent(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::int64_t now = now_seconds(), hours = hours_param(req, 24);
  const auto silent = silent_sites(ctx, now - hours * 3600, now);
  std::string out = page_head("Silent sites");
  out += "<nav>" + html_link("/", "all sites") + "</nav>\n<h1>Sites silent for " + std::to_string(hours) +
         " hours</h1>\n<p>";
  for (const std::int64_t h : {6, 24, 72, 168}) {
    out += (h == hours ? "<strong>" + std::to_string(h) + " h</strong>"
                       : html_link("/silent?hours=" + std::to_string(h), std::to_string(h) + " h")) +
           " ";
  }
  out += "</p>\n<p>" + std::to_string(silent.size()) + " of the " +
         std::to_string(ctx.tokens.current()->size()) + " sites in the tokens file.</p>\n";
  if (!silent.empty()) {
    out += "<table>\n<tr><th scope=\"col\">site</th><th scope=\"col\">last upload</th></tr>\n";
    for (const silent_site_t& s : silent) {
      out += "<tr><td>" + (s.last_upload ? html_link(site_url(s.site), s.site) : html_escape(s.site)) +
             "</td><td>" + (s.last_upload ? time_text(s.last_upload) : std::string("never")) + "</td></tr>\n";
    }
    out += "</table>\n";
  }
  res.set_content(out + page_foot(), "text/html; charset=utf-8");
}

// Refused attempts of site ids not in the tokens file, grouped per address, last seen first.
void handle_refused(receiver_context_t& ctx, http_response_t& res) {
  const auto refusals = ctx.index.refusals("", 200);
  std::string out = page_head("Unknown site ids");
  out += "<nav>" + html_link("/", "all sites") + "</nav>\n<h1>Refused attempts of unknown site ids</h1>\n";
  out += "<p>Attempts from site ids that have never stored, grouped per address, last seen first; the " +
         std::to_string(max_refusal_groups) + " groups seen last are kept.</p>\n";
  if (refusals.empty())
    return res.set_content(out + "<p>None.</p>\n" + page_foot(), "text/html; charset=utf-8");
  out +=
      "<table>\n<tr><th scope=\"col\">last</th><th scope=\"col\">from</th><th scope=\"col\">status</th><th "
      "scope=\"col\">times</th><th scope=\"col\">reason</th></tr>\n";
  for (const attempt_t& r : refusals) {
    out += "<tr><td>" + time_text(r.received) + "</td><td>" + html_escape(r.remote) + "</td><td>" +
           std::to_string(r.outcome) + "</td><td>" + std::to_string(r.count) + "</td><td>" +
           html_escape(r.reason) + "</td></tr>\n";
  }
  res.set_content(out + "</table>\n" + page_foot(), "text/html; charset=utf-8");
}

// The API's "since": a range name ("7d"), or a time in seconds since 1970; the default range when absent.
bool api_since(const http_request_t& req, std::int64_t& since) {
  const std::string text = req.param("since");
  const std::int64_t now = now_seconds();
  if (text.empty()) {
    since = now - crash_range_seconds(default_crash_range);
    return true;
  }
  if (crash_range_seconds(text) > 0) {
    since = now - crash_range_seconds(text);
    return true;
  }
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  since = std::stoll(text);
  return true;
}

void handle_crashes_api(receiver_context_t& ctx, const http_request_t& req, http_response_t& res,
                        bool dumps_of_one) {
  std::int64_t since = 0;
  if (!api_since(req, since)) return answer(res, 400, "since: a range (24h, 7d, 30d) or seconds since 1970");
  const std::int64_t page = page_param(req);
  std::int64_t total = 0;
  if (!dumps_of_one) {
    const auto groups =
        ctx.index.crash_groups(since, (page - 1) * crash_groups_per_page, crash_groups_per_page, total);
    return res.set_content(crashes_json(groups, since, page, total), "application/json");
  }
  if (!req.has_param("signature")) return answer(res, 400, "missing signature");
  dump_filter_t filter;
  filter.by_signature = true;
  filter.signature = req.param("signature");
  filter.since = since;
  const auto dumps = ctx.index.dumps(filter, (page - 1) * dumps_per_page, dumps_per_page, total);
  res.set_content(crash_dumps_json(filter.signature, dumps, since, page, total), "application/json");
}

// The JSON API under /api/v1/: the pages' views for other tools, read-only, behind the same login.

std::string json_number(std::int64_t n) {
  return std::to_string(n);
}

// A filter given as the pages give it; from and to may also be seconds since 1970.
upload_filter_t api_upload_filter(const http_request_t& req) {
  upload_filter_t f;
  auto when = [](const std::string& text) -> std::int64_t {
    if (!text.empty() && text.size() < 13 && text.find_first_not_of("0123456789") == std::string::npos)
      return std::stoll(text);
    return local_time_param(text);
  };
  f.from = when(req.param("from"));
  f.to = when(req.param("to"));
  f.kind = req.param("kind") == "dumps" || req.param("kind") == "logs" ? req.param("kind") : "";
  f.entry_name = req.param("name").substr(0, 300);
  return f;
}

std::string csv_field(const std::string& text) {
  std::string out = "\"";
  // A leading =, +, - or @ would be a formula to a spreadsheet: kept as text behind a quote mark.
  if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void handle_api_v1(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  std::vector<std::string> parts;
  for (std::size_t at = 8; at <= path.size();) {  // after "/api/v1/"
    const std::size_t slash = std::min(path.find('/', at), path.size());
    parts.push_back(url_decode(path.substr(at, slash - at), false));
    at = slash + 1;
  }
  const std::int64_t now = now_seconds();
  const std::int64_t page = page_param(req);
  if (parts.size() == 1 && parts[0] == "sites") {
    std::int64_t total = 0;
    const auto sites = ctx.index.sites(req.param("q").substr(0, 200), now, (page - 1) * sites_per_page,
                                       sites_per_page, total);
    std::string out = "{\"total\":" + json_number(total) + ",\"page\":" + json_number(page) + ",\"sites\":[";
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const site_summary_t& s = sites[i];
      out += std::string(i ? "," : "") + "{\"site\":" + json_string(s.site) +
             ",\"last_attempt\":" + json_number(s.last_attempt) +
             ",\"last_upload\":" + json_number(s.last_upload) + ",\"archives\":" + json_number(s.archives) +
             ",\"total_size\":" + json_number(static_cast<std::int64_t>(s.total_size)) +
             ",\"uploads_day\":" + json_number(s.uploads_day) +
             ",\"failures_day\":" + json_number(s.failures_day) + "}";
    }
    return res.set_content(out + "]}", "application/json");
  }
  if (parts.size() == 3 && parts[0] == "sites" && parts[2] == "uploads") {
    const upload_filter_t filter = api_upload_filter(req);
    std::int64_t total = 0;
    const bool csv = req.param("format") == "csv";
    // The export takes up to max_counted_uploads rows at once; the JSON pages through them.
    const std::int64_t limit = csv ? max_counted_uploads : uploads_per_page;
    const auto uploads = ctx.index.find_uploads(parts[1], filter, csv ? 0 : (page - 1) * limit, limit, total);
    if (csv) {
      std::string out = "site,file_name,received,remote,size,entries,listing_error\r\n";
      for (const attempt_t& u : uploads) {
        out += csv_field(u.site) + "," + csv_field(u.file_name) + "," + json_number(u.received) + "," +
               csv_field(u.remote) + "," + json_number(static_cast<std::int64_t>(u.size)) + "," +
               json_number(u.entry_count) + "," + csv_field(u.listing_error) + "\r\n";
      }
      res.set_header("Content-Disposition", "attachment; filename=\"uploads.csv\"");
      return res.set_content(out, "text/csv; charset=utf-8");
    }
    std::string out = "{\"site\":" + json_string(parts[1]) + ",\"total\":" + json_number(total) +
                      ",\"page\":" + json_number(page) + ",\"uploads\":[";
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      const attempt_t& u = uploads[i];
      out += std::string(i ? "," : "") + "{\"file_name\":" + json_string(u.file_name) +
             ",\"received\":" + json_number(u.received) + ",\"remote\":" + json_string(u.remote) +
             ",\"size\":" + json_number(static_cast<std::int64_t>(u.size)) +
             ",\"entries\":" + json_number(u.entry_count) +
             ",\"listing_error\":" + json_string(u.listing_error) +
             ",\"url\":" + json_string(archive_url(u.site, u.file_name)) + "}";
    }
    return res.set_content(out + "]}", "application/json");
  }
  if (parts.size() == 5 && parts[0] == "sites" && parts[2] == "uploads" && parts[4] == "entries") {
    attempt_t upload;
    if (!ctx.index.find_upload(parts[1], parts[3], upload)) return answer(res, 404, "no such upload");
    const auto entries = ctx.index.entries(upload.id, 0, max_indexed_entries);
    std::string out = "{\"site\":" + json_string(upload.site) +
                      ",\"file_name\":" + json_string(upload.file_name) +
                      ",\"entry_count\":" + json_number(upload.entry_count) + ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const zip_entry_t& e = entries[i].entry;
      out += std::string(i ? "," : "") + "{\"index\":" + json_number(entries[i].index) +
             ",\"name\":" + json_string(pc_text(e.name)) +
             ",\"pc_time\":" + json_string(entry_time_text(e.dos_date, e.dos_time)) +
             ",\"size\":" + json_number(static_cast<std::int64_t>(e.uncompressed_size)) + ",\"url\":" +
             json_string(entry_url(upload.site, upload.file_name, entries[i].index) + "?download=1") + "}";
    }
    return res.set_content(out + "]}", "application/json");
  }
  if (parts.size() == 1 && parts[0] == "silent") {
    const std::int64_t hours = hours_param(req, 24);
    const auto silent = silent_sites(ctx, now - hours * 3600, now);
    std::string out = "{\"hours\":" + json_number(hours) + ",\"sites\":[";
    for (std::size_t i = 0; i < silent.size(); ++i) {
      out += std::string(i ? "," : "") + "{\"site\":" + json_string(silent[i].site) +
             ",\"last_upload\":" + json_number(silent[i].last_upload) + "}";
    }
    return res.set_content(out + "]}", "application/json");
  }
  if (parts.size() == 1 && parts[0] == "dumps") {
    const std::string text = req.param("hours");
    std::int64_t hours = 24;
    if (!text.empty() && text.size() < 5 && text.find_first_not_of("0123456789") == std::string::npos)
      hours = std::max<std::int64_t>(1, std::stoll(text));
    dump_filter_t filter;
    filter.since = now - hours * 3600;
    std::int64_t total = 0;
    const auto dumps = ctx.index.dumps(filter, (page - 1) * dumps_per_page, dumps_per_page, total);
    std::string out = "{\"hours\":" + json_number(hours) + ",\"total\":" + json_number(total) +
                      ",\"page\":" + json_number(page) + ",\"dumps\":[";
    for (std::size_t i = 0; i < dumps.size(); ++i) {
      const dump_row_t& d = dumps[i];
      out += std::string(i ? "," : "") + "{\"site\":" + json_string(d.site) +
             ",\"file_name\":" + json_string(d.file_name) +
             ",\"entry\":" + json_string(pc_text(d.entry_name)) + ",\"received\":" + json_number(d.received) +
             ",\"remote\":" + json_string(d.remote) + ",\"signature\":" + json_string(d.summary.signature) +
             ",\"crash_module\":" + json_string(d.summary.crash_module) + "}";
    }
    return res.set_content(out + "]}", "application/json");
  }
  answer(res, 404, "not found");
}

void handle_health(receiver_context_t& ctx, http_response_t& res) {
  std::string error;
  if (!ctx.store.writable(error) || !ctx.index.healthy(error)) return answer(res, 503, "unhealthy: " + error);
  answer(res, 200, "ok");
  current_note.text.clear();  // health checks come often; their log line needs no note
}

// The path's segments after "/sites/": site, archive, entry (or "entries"). Split before decoding, so a
// site id with a slash in it (sent as %2F) stays one segment.
std::vector<std::string> site_path(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> parts;
  std::size_t at = 7;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    parts.push_back(url_decode(path.substr(at, slash - at), false));
    at = slash + 1;
  }
  return parts;
}

}  // namespace

void log_request(const http_request_t& req, const http_response_t& res, const std::string& note) {
  // A request the server refused before any handler saw it (a head too large, too slow or malformed, too
  // many connections) shows no path: what was sent is the client's data, not a path.
  if (req.method.empty()) {
    current_note = request_note_t();
    // Status 0: a connection that ended before any request (a failed TLS handshake).
    log_line((req.remote.empty() ? std::string("-") : req.remote) + " - " +
             (res.status > 0 ? std::to_string(res.status) + " " : std::string()) + printable(note));
    return;
  }
  // The query is left out on purpose: it carries the site's token.
  const std::string via = req.peer.empty() || req.peer == req.remote ? "" : " (via " + req.peer + ")";
  std::string line = req.remote + via + " " + printable(req.method) + " " + printable(req.path) + " " +
                     std::to_string(res.status);
  if (!current_note.site.empty()) line += " site=" + printable(current_note.site);
  if (!current_note.text.empty()) line += " " + printable(current_note.text.substr(0, 300));
  current_note = request_note_t();
  log_line(line);
}

std::string printable(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void log_line(const std::string& text) {
  static std::mutex output;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::lock_guard<std::mutex> lock(output);
  std::printf("%s %s\n", when, text.c_str());
  std::fflush(stdout);
}

void handle_request(receiver_context_t& ctx, const http_request_t& req, http_body_t& body,
                    http_response_t& res) {
  if (req.path == UPLOAD_PATH) {
    if (req.method == "POST") return handle_upload(ctx, req, body, res);
    return answer(res, 404, "not found");
  }
  if (req.path == "/healthz" && req.method == "GET") return handle_health(ctx, res);
  std::string signed_in;
  if (ctx.gate != nullptr && ctx.gate->answer(req, body, res, signed_in)) return;
  set_signed_in_operator(signed_in);
  if (req.method != "GET") return answer(res, 404, "not found");
  if (req.path == "/") return handle_sites(ctx, req, res);
  if (req.path == "/crashes") return handle_crashes(ctx, req, res);
  if (req.path == "/crashes/dumps") return handle_crash_dumps(ctx, req, res);
  if (req.path == "/dumps") return handle_recent_dumps(ctx, req, res);
  if (req.path == "/silent") return handle_silent(ctx, req, res);
  if (req.path == "/refused") return handle_refused(ctx, res);
  if (req.target.rfind("/api/v1/", 0) == 0) return handle_api_v1(ctx, req, res);
  if (req.path == "/api/crashes") return handle_crashes_api(ctx, req, res, false);
  if (req.path == "/api/crashes/dumps") return handle_crashes_api(ctx, req, res, true);
  if (req.target.rfind("/sites/", 0) == 0) {
    const std::vector<std::string> parts = site_path(req.target);
    for (const std::string& part : parts)
      if (part.empty()) return answer(res, 404, "not found");
    if (parts.size() == 1) return handle_site(ctx, req, res, parts[0]);
    if (parts.size() == 2) return handle_download(ctx, res, parts[0], parts[1]);
    if (parts.size() == 3 && parts[2] == "entries") return handle_entries(ctx, req, res, parts[0], parts[1]);
    if (parts.size() == 3 && parts[2].find_first_not_of("0123456789") == std::string::npos)
      return handle_entry(ctx, req, res, parts[0], parts[1], parts[2]);
  }
  answer(res, 404, "not found");
}

}  // namespace receiver
