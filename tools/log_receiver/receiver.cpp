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
  ctx.index.record_refusal(site, ctx.tokens.current()->lists(req.param(upload::contract::site_key)),
                           now_seconds(), req.remote, status, reason);
}

// The checks that need only the request line and headers, in this order: site given, token right, size
// within the limit, a multipart form. 0 when the upload may go on; else the status it was refused with.
int check_upload_head(receiver_context_t& ctx, const http_request_t& req, http_response_t& res) {
  const std::string raw_site = req.param(upload::contract::site_key);
  const std::string site = sanitise_name(raw_site, "unnamed-site");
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
    res.set_redirect(site_url(sanitise_name(req.param("site"), "unnamed-site")));
    return;
  }
  const std::string search = req.param("q").substr(0, 200);
  const std::int64_t page = page_param(req);
  const std::int64_t now = now_seconds();
  std::int64_t total = 0;
  const auto sites = ctx.index.sites(search, now, (page - 1) * sites_per_page, sites_per_page, total);
  res.set_content(render_sites_page(sites, search, page, total, now), "text/html; charset=utf-8");
}

void handle_site(receiver_context_t& ctx, const http_request_t& req, http_response_t& res,
                 const std::string& site) {
  const std::int64_t now = now_seconds();
  site_summary_t summary;
  if (!ctx.index.site(site, now, summary))
    return answer_page(res, 404, "Not found", "No uploads from this site.");
  const std::int64_t page = page_param(req);
  std::vector<listed_upload_t> uploads;
  for (attempt_t& upload : ctx.index.uploads(site, (page - 1) * uploads_per_page, uploads_per_page)) {
    listed_upload_t item;
    item.entries = ctx.index.entries(upload.id, 0, entries_on_site_page);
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
      render_site_page(summary, uploads, ctx.index.refusals(site, refusals_shown), page, now, crashes),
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
  std::string text, error;
  if (!read_zip_entry(
          archive_reader(ctx.store, kept), row.entry, entry_text_limit,
          [&](const char* data, std::size_t length) {
            text.append(data, length);
            return true;
          },
          error)) {
    return answer_page(res, 500, "Cannot read the entry", error);
  }
  const bool truncated = row.entry.uncompressed_size > text.size();
  dump_row_t dump;
  const std::string summary =
      ctx.index.dump(upload.id, row.index, dump) ? render_dump_summary(dump.summary) : "";
  const bool binary = looks_binary(text);
  if (!binary) text = pc_text(text, truncated);
  res.set_content(render_entry_page(upload.site, upload, row, text, truncated, binary, summary),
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

void handle_health(receiver_context_t& ctx, http_response_t& res) {
  std::string error;
  if (!ctx.store.writable(error) || !ctx.index.healthy(error)) return answer(res, 503, "unhealthy: " + error);
  answer(res, 200, "ok");
  current_note.text.clear();  // health checks come often; their log line needs no note
}

// The path's segments after "/sites/": site, archive, entry (or "entries").
std::vector<std::string> site_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 7;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, slash - at));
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
  if (req.path == "/api/crashes") return handle_crashes_api(ctx, req, res, false);
  if (req.path == "/api/crashes/dumps") return handle_crashes_api(ctx, req, res, true);
  if (req.path.rfind("/sites/", 0) == 0) {
    const std::vector<std::string> parts = site_path(req.path);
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
