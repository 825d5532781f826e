/*
 * Implements the decoding helpers and the lookup and update methods of the request and response
 * types. parse_query splits the query and decodes each name and value through url_decode, and the
 * request's parameter lookups then scan those pairs. Header lookups and set_header compare names
 * without regard to ASCII case.
 */
#include "tools/log_receiver/http_exchange.h"

#include <strings.h>

namespace receiver {
namespace {

// Returning -1 for a non-hex character lets url_decode leave a malformed escape as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_name(const std::string& a, const std::string& b) {
  // The sizes are compared first, so strncasecmp over that length decides equality and never reads
  // past either string.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string url_decode(const std::string& text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign needs two more characters after it: "%4" at the end, or "%zz", stays as
    // written, while "a%2Fb" becomes "a/b".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus_is_blank) ? ' ' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // Splits on both & and ;. Empty pieces, as from "a=1&&b=2" or a trailing &, are skipped, and a
  // name without = gets an empty value. Looping while start equals the size lets the last piece be
  // read.
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&;", start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      out.emplace_back(url_decode(pair.substr(0, eq), true),
                       eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
    }
    start = end + 1;
  }
  return out;
}

// Scans in order, so for a repeated name the first pair wins, as it does in param.
bool http_request_t::has_param(const std::string& name) const {
  for (const auto& p : params)
    if (p.first == name) return true;
  return false;
}

std::string http_request_t::param(const std::string& name) const {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return std::string();
}

bool http_request_t::has_header(const std::string& name) const {
  for (const auto& h : headers)
    if (same_name(h.first, name)) return true;
  return false;
}

std::string http_request_t::header(const std::string& name) const {
  for (const auto& h : headers)
    if (same_name(h.first, name)) return h.second;
  return std::string();
}

// An existing header with the same name in any case is overwritten and keeps its first spelling.
// Otherwise the header is added at the end, so through this method each name appears only once.
void http_response_t::set_header(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (same_name(h.first, name)) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void http_response_t::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  set_header("Content-Type", type);
}

// Only the status and Location change; any body already set stays.
void http_response_t::set_redirect(const std::string& location) {
  status = 302;
  set_header("Location", location);
}

}  // namespace receiver
