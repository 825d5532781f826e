#include "tools/log_receiver/receiver.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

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

void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
  current_note.text = text;
}

void answer_page(httplib::Response& res, int status, const std::string& title, const std::string& text) {
  res.status = status;
  res.set_content(render_message_page(title, text), "text/html; charset=utf-8");
  current_note.text = text;
}

const char* error_text(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request too large";
    default:
      return "request refused";
  }
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
  // A request that could not be parsed (often the unread body of a refused upload, read as the next
  // request before the connection closes) shows no path: those bytes are the client's data, not a path.
  if (req.method.empty() || req.path.empty() || req.remote_addr.empty()) {
    current_note = request_note_t();
    log_line("- malformed request " + std::to_string(res.status));
    return;
  }
  // The query is left out on purpose: it carries the site's token.
  std::string line =
      req.remote_addr + " " + req.method + " " + printable(req.path) + " " + std::to_string(res.status);
  if (!current_note.site.empty()) line += " site=" + printable(current_note.site);
  if (!current_note.text.empty()) line += " " + printable(current_note.text.substr(0, 300));
  current_note = request_note_t();
  log_line(line);
}

// Refuses and closes: the body of a refused upload is never read, so the connection cannot carry another
// request.
void refuse(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res,
            const std::string& site, int status, const std::string& reason) {
  answer(res, status, reason);
  res.set_header("Connection", "close");
  ctx.index.record_refusal(site, now_seconds(), req.remote_addr, status, reason);
}

// The checks that need only the request line and headers, in this order: site given, token right, size
// within the limit, a multipart form. 0 when the upload may go on; else the status it was refused with.
int check_upload_head(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string raw_site = req.get_param_value("netbar_id");
  const std::string site = sanitise_name(raw_site, "unnamed-site");
  current_note.site = site;
  if (raw_site.empty()) {
    refuse(ctx, req, res, site, 400, "missing netbar_id");
    return 400;
  }
  const std::shared_ptr<const token_table_t> tokens = ctx.tokens.current();
  if (tokens->enabled() &&
      (!req.has_param("netbar_token") || !tokens->accepts(raw_site, req.get_param_value("netbar_token")))) {
    refuse(ctx, req, res, site, 401, "unknown site or wrong token");
    return 401;
  }
  if (req.has_header("Content-Length")) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || length.size() > 19 ||
        std::stoull(length) > ctx.max_bytes) {
      refuse(ctx, req, res, site, 413,
             "request too large (" + length + " bytes, limit " + std::to_string(ctx.max_bytes) + ")");
      return 413;
    }
  }
  if (!req.is_multipart_form_data()) {
    refuse(ctx, req, res, site, 400, "not a multipart form");
    return 400;
  }
  return 0;
}

// Reads a refused upload's body to its end without keeping it, up to the size limit; past the limit the
// connection is closed after the answer.
void discard_body(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& read_body) {
  const std::string length = req.get_header_value("Content-Length");
  if (!length.empty() && (length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos ||
                          std::stoull(length) > ctx.max_bytes)) {
    return;
  }
  std::uint64_t seen = 0;
  const int status = res.status;
  const auto drop = [&](const char*, std::size_t length) {
    seen += length;
    return seen <= ctx.max_bytes;
  };
  // A multipart body must be read through the form reader; the plain reader is for anything else.
  const bool whole = req.is_multipart_form_data()
                         ? read_body([](const httplib::MultipartFormData&) { return true; }, drop)
                         : read_body(drop);
  res.status = status;  // a failed read must not change the answer
  if (whole) res.headers.erase("Connection");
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

void handle_upload(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& read_body) {
  const int refused = check_upload_head(ctx, req, res);
  if (refused != 0) {
    // A client that sends its whole body before it reads the answer (WinHTTP does) would get a connection
    // reset instead of the answer if the body were left unread, so a body within the size limit is read
    // and thrown away: never stored, never held. A body over the limit is not read at all.
    if (refused != 413) discard_body(ctx, req, res, read_body);
    return;
  }
  const std::string site = current_note.site;
  upload_slot_t slot(ctx);
  if (!slot.taken()) return refuse(ctx, req, res, site, 503, "too many uploads at once, try again later");

  incoming_file_t file(ctx.store);
  std::string error;
  if (!file.open(error)) return refuse(ctx, req, res, site, 500, error);

  bool in_field = false, found = false, too_large = false;
  std::string file_name;
  std::uint64_t body_bytes = 0;
  const bool read = read_body(
      [&](const httplib::MultipartFormData& part) {
        // Only the first part named log_file is kept; other parts are read past.
        in_field = !found && part.name == FORM_FIELD;
        if (in_field) {
          found = true;
          file_name = part.filename;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        body_bytes += length;
        if (body_bytes > ctx.max_bytes) {
          too_large = true;
          return false;
        }
        return !in_field || file.write(data, length);
      });
  if (too_large)
    return refuse(ctx, req, res, site, 413,
                  "request too large (limit " + std::to_string(ctx.max_bytes) + ")");
  if (!file.write_error().empty()) return refuse(ctx, req, res, site, 500, file.write_error());
  if (!read) return refuse(ctx, req, res, site, 400, "incomplete or malformed form");
  if (!found) return refuse(ctx, req, res, site, 400, std::string("missing form part ") + FORM_FIELD);

  stored_upload_t stored;
  if (!file.commit(req.get_param_value("netbar_id"), file_name, stored, error)) {
    return refuse(ctx, req, res, site, 500, error);
  }
  // The archive's entries are read once, now; the pages only ever use the index.
  if (!ctx.index.record_stored(stored, now_seconds(), req.remote_addr, read_zip_listing_file(stored.path),
                               error)) {
    ctx.store.remove(stored.site, stored.file_name);
    return refuse(ctx, req, res, site, 500, error);
  }
  answer(res, 200,
         "stored " + stored.site + "/" + stored.file_name + " (" + std::to_string(stored.size) + " bytes)");
}

std::int64_t page_param(const httplib::Request& req) {
  const std::string text = req.get_param_value("page");
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 1;
  const std::int64_t page = std::stoll(text);
  return page < 1 ? 1 : page;
}

void handle_sites(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res) {
  if (req.has_param("site")) {
    res.set_redirect(site_url(sanitise_name(req.get_param_value("site"), "unnamed-site")));
    return;
  }
  const std::string search = req.get_param_value("q").substr(0, 200);
  const std::int64_t page = page_param(req);
  const std::int64_t now = now_seconds();
  std::int64_t total = 0;
  const auto sites = ctx.index.sites(search, now, (page - 1) * sites_per_page, sites_per_page, total);
  res.set_content(render_sites_page(sites, search, page, total, now), "text/html; charset=utf-8");
}

void handle_site(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string site = req.matches[1];
  const std::int64_t now = now_seconds();
  site_summary_t summary;
  if (!ctx.index.site(site, now, summary))
    return answer_page(res, 404, "Not found", "No uploads from this site.");
  const std::int64_t page = page_param(req);
  std::vector<listed_upload_t> uploads;
  for (attempt_t& upload : ctx.index.uploads(site, (page - 1) * uploads_per_page, uploads_per_page)) {
    listed_upload_t item;
    item.entries = ctx.index.entries(upload.id);
    item.upload = std::move(upload);
    uploads.push_back(std::move(item));
  }
  res.set_content(render_site_page(summary, uploads, ctx.index.refusals(site, refusals_shown), page, now),
                  "text/html; charset=utf-8");
}

// The stored archive named in the path, or a 404 page.
bool find_archive(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res,
                  attempt_t& upload, std::string& path) {
  const std::string site = req.matches[1], name = req.matches[2];
  if (!ctx.index.find_upload(site, name, upload) || (path = ctx.store.find(site, name)).empty()) {
    answer_page(res, 404, "Not found", "No such archive.");
    return false;
  }
  return true;
}

void handle_download(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res) {
  attempt_t upload;
  std::string path;
  if (!find_archive(ctx, req, res, upload, path)) return;
  auto fd = std::make_shared<int>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (*fd < 0) return answer_page(res, 404, "Not found", "The archive is gone.");
  const off_t size = ::lseek(*fd, 0, SEEK_END);
  res.set_header("Content-Disposition", "attachment; filename=\"" + upload.file_name + "\"");
  res.set_content_provider(
      static_cast<std::size_t>(size), "application/zip",
      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        ssize_t n = ::pread(*fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buffer, static_cast<std::size_t>(n));
      },
      [fd](bool) { ::close(*fd); });
}

bool looks_binary(const std::string& text) {
  std::size_t controls = 0;
  for (unsigned char c : text) {
    if (c == 0) return true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
  }
  return controls * 100 > text.size();
}

void handle_entry(receiver_context_t& ctx, const httplib::Request& req, httplib::Response& res) {
  attempt_t upload;
  std::string path;
  if (!find_archive(ctx, req, res, upload, path)) return;
  const std::string& index_text = req.matches[3];
  std::vector<entry_row_t> entries = ctx.index.entries(upload.id);
  const entry_row_t* found = nullptr;
  for (const entry_row_t& row : entries) {
    if (index_text.size() < 10 && row.index == std::stoll(index_text)) found = &row;
  }
  if (found == nullptr) return answer_page(res, 404, "Not found", "No such entry.");

  if (req.get_param_value("download") == "1") {
    const entry_row_t row = *found;
    std::string base = row.entry.name.substr(row.entry.name.find_last_of('/') + 1);
    res.set_header("Content-Disposition", "attachment; filename=\"" + sanitise_name(base, "entry") + "\"");
    res.set_chunked_content_provider(
        "application/octet-stream", [path, row](std::size_t, httplib::DataSink& sink) {
          std::string error;
          bool ok = read_zip_entry(
              path, row.entry, UINT64_MAX,
              [&](const char* data, std::size_t length) { return sink.write(data, length); }, error);
          if (ok) sink.done();
          return ok;
        });
    return;
  }
  std::string text, error;
  if (!read_zip_entry(
          path, found->entry, entry_text_limit,
          [&](const char* data, std::size_t length) {
            text.append(data, length);
            return true;
          },
          error)) {
    return answer_page(res, 500, "Cannot read the entry", error);
  }
  const bool truncated = found->entry.uncompressed_size > text.size();
  res.set_content(render_entry_page(upload.site, upload, *found, text, truncated, looks_binary(text)),
                  "text/html; charset=utf-8");
}

void handle_health(receiver_context_t& ctx, httplib::Response& res) {
  std::string error;
  if (!ctx.store.writable(error) || !ctx.index.healthy(error)) return answer(res, 503, "unhealthy: " + error);
  answer(res, 200, "ok");
  current_note.text.clear();  // health checks come often; their log line needs no note
}

}  // namespace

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
  if (::localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  std::lock_guard<std::mutex> lock(output);
  std::printf("%s %s\n", when, text.c_str());
  std::fflush(stdout);
}

void install_routes(httplib::Server& server, receiver_context_t& ctx) {
  // The limit is checked by the upload handler itself, before the body is read; the library's own check
  // would read (and throw away) the whole body first.
  server.set_payload_max_length(ctx.max_bytes >= SIZE_MAX ? SIZE_MAX
                                                          : static_cast<std::size_t>(ctx.max_bytes) + 1);
  server.Post(UPLOAD_PATH,
              [&ctx](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { handle_upload(ctx, req, res, reader); });
  // A client that waits for "100 Continue" learns about a wrong token or size before it sends the body.
  server.set_expect_100_continue_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (req.path != UPLOAD_PATH || req.method != "POST") return 100;
    const int status = check_upload_head(ctx, req, res);
    return status == 0 ? 100 : status;
  });
  server.Get("/",
             [&ctx](const httplib::Request& req, httplib::Response& res) { handle_sites(ctx, req, res); });
  server.Get("/healthz",
             [&ctx](const httplib::Request&, httplib::Response& res) { handle_health(ctx, res); });
  server.Get(R"(/sites/([^/]+))",
             [&ctx](const httplib::Request& req, httplib::Response& res) { handle_site(ctx, req, res); });
  server.Get(R"(/sites/([^/]+)/([^/]+))",
             [&ctx](const httplib::Request& req, httplib::Response& res) { handle_download(ctx, req, res); });
  server.Get(R"(/sites/([^/]+)/([^/]+)/([0-9]+))",
             [&ctx](const httplib::Request& req, httplib::Response& res) { handle_entry(ctx, req, res); });
  // Errors the library answers itself (404, 413, ...) get a short text too; ours already have one.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.status == 302) return httplib::Server::HandlerResponse::Unhandled;
        answer(res, res.status, error_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_logger(log_request);
}

}  // namespace receiver
