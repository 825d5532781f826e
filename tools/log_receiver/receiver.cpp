#include "tools/log_receiver/receiver.h"

#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "tools/log_receiver/html_page.h"

namespace receiver {
namespace {

void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

const char* error_text(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request too large";
    default: return "request refused";
  }
}

// One line per request. The query is left out on purpose: it carries the site's token. The reply text is
// ours (never the token) and says what became of the request.
void log_request(const httplib::Request& req, const httplib::Response& res) {
  static std::mutex output;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  std::string note;
  if (res.get_header_value("Content-Type").rfind("text/plain", 0) == 0) {
    note = res.body.substr(0, res.body.find('\n'));
    if (note.size() > 200) note.resize(200);
  }
  std::lock_guard<std::mutex> lock(output);
  std::printf("%s %s %s %s %d %s\n", when, req.remote_addr.c_str(), req.method.c_str(), req.path.c_str(),
              res.status, note.c_str());
  std::fflush(stdout);
}

void handle_upload(const httplib::Request& req, httplib::Response& res, const upload_store_t& store,
                   const token_table_t& tokens) {
  const std::string site = req.get_param_value("netbar_id");
  if (site.empty()) return answer(res, 400, "missing netbar_id");
  if (tokens.enabled() && (!req.has_param("netbar_token") ||
                           !tokens.accepts(site, req.get_param_value("netbar_token")))) {
    return answer(res, 401, "unknown site or wrong token");
  }
  if (!req.has_file(FORM_FIELD)) return answer(res, 400, std::string("missing form part ") + FORM_FIELD);

  const httplib::MultipartFormData part = req.get_file_value(FORM_FIELD);
  stored_upload_t stored;
  std::string error;
  if (!store.store(site, part.filename, part.content, stored, error)) return answer(res, 500, error);
  answer(res, 200, "stored " + stored.site + "/" + stored.file_name + " (" + std::to_string(stored.size) + " bytes)");
}

void handle_page(httplib::Response& res, const upload_store_t& store) {
  std::vector<listed_upload_t> items;
  for (stored_upload_t& upload : store.list()) {
    listed_upload_t item;
    item.listing = read_zip_listing_file(upload.path);
    item.upload = std::move(upload);
    items.push_back(std::move(item));
  }
  res.set_content(render_upload_page(items), "text/html; charset=utf-8");
}

}  // namespace

void install_routes(httplib::Server& server, const upload_store_t& store, const token_table_t& tokens,
                    std::uint64_t max_bytes) {
  server.set_payload_max_length(static_cast<std::size_t>(max_bytes));
  server.Post(UPLOAD_PATH, [&store, &tokens](const httplib::Request& req, httplib::Response& res) {
    handle_upload(req, res, store, tokens);
  });
  server.Get("/", [&store](const httplib::Request&, httplib::Response& res) { handle_page(res, store); });
  // Errors the library answers itself (404, 413, ...) get a short text too; ours already have one.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    answer(res, res.status, error_text(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_logger(log_request);
}

}  // namespace receiver
