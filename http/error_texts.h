// The two read-only text tables behind http_error_t: descriptions of platform error numbers and HTTP status
// lines. Both are built once, before main runs, and only looked up afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace http {

// Error number (compared as a signed 32-bit value) to its one-line English description. 52 entries: the
// WinHTTP errors and the few general system errors a request can end with.
const std::map<std::int32_t, std::string>& winhttp_error_texts();

// HTTP status code to its status line ("404 Not Found"); 42 entries, plus 1 and 2 for a malformed status line
// or header block.
const std::map<std::int32_t, std::string>& http_status_texts();

}  // namespace http
