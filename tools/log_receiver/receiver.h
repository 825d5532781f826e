#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/log_receiver/archive_store.h"
#include "tools/log_receiver/http_exchange.h"
#include "tools/log_receiver/session.h"
#include "tools/log_receiver/tokens.h"
#include "tools/log_receiver/upload_index.h"
#include "upload/contract.h"

namespace receiver {

// The upload contract the tool posts by (upload/contract.h).
constexpr const char* UPLOAD_PATH = upload::contract::path;
constexpr const char* FORM_FIELD = upload::contract::form_field;

// What the routes share. Everything here must outlive the server.
struct receiver_context_t {
  const archive_store_t& store;
  upload_index_t& index;
  token_registry_t& tokens;
  std::uint64_t max_bytes;
  unsigned max_uploads;
  std::atomic<unsigned> active_uploads{0};
  access_gate_t* gate = nullptr;  // who may see the pages; none: every page is served
};

// The receiver's routes: POST of an archive (streamed to a file, refused before its body is read when the
// token or the size is wrong), the operator's pages, downloads and /healthz.
void handle_request(receiver_context_t& context, const http_request_t& request, http_body_t& body,
                    http_response_t& response);

// One log line per request on stdout, after its answer went out.
void log_request(const http_request_t& request, const http_response_t& response, const std::string& note);

// Writes one line of text to the log (stdout), with the local time and its offset from UTC in front; bytes
// that are not printable ASCII are shown as \xNN so the log holds only text.
void log_line(const std::string& text);

// The text with every byte outside printable ASCII written as \xNN.
std::string printable(const std::string& text);

}  // namespace receiver
