#pragma once

#include <cstdint>
#include <string>

#include "tools/log_receiver/storage.h"
#include "tools/log_receiver/tokens.h"

namespace httplib {
class Server;
}

namespace receiver {

constexpr const char* UPLOAD_PATH = "/log/uploadNetbarLog";
constexpr const char* FORM_FIELD = "log_file";

// Routes of the receiver on one server: POST of an archive, GET / for the page of what arrived, and one
// log line per request on stdout. The store and the token table must outlive the server.
void install_routes(httplib::Server& server, const upload_store_t& store, const token_table_t& tokens,
                    std::uint64_t max_bytes);

}  // namespace receiver
