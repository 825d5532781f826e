/*
 * Splits a multipart/form-data body into parts as its bytes arrive, however they are chunked,
 * through the state machine in feed: preamble, delimiter line, header block, data, then back to
 * the delimiter line until the closing "--". Only a part's header block, or the tail that could
 * begin a delimiter, is held in pending_, so part bytes reach on_data_ in pieces. on_part_ is
 * called once a header block has been parsed. A malformed body or a callback returning false moves
 * the reader to the failed state, which later feeds keep.
 */
#include "tools/log_receiver/multipart_reader.h"

#include <strings.h>

#include <algorithm>

namespace receiver {
namespace {

// Lowers ASCII letters only, without regard to locale, so header names and parameter keys match
// whatever case the client used.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Strips only spaces and tabs at both ends; an empty or all-blank text gives an empty string.
std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of one parameter (name="..." or name=token) of a header such as Content-Disposition.
std::string header_parameter(const std::string& value, const std::string& name) {
  std::size_t at = 0;
  while (at < value.size()) {
    // Parameters are looked for only after a ';', so the leading value, such as form-data or
    // multipart/form-data, is never taken for a parameter.
    const std::size_t semicolon = value.find(';', at);
    if (semicolon == std::string::npos) return std::string();
    at = semicolon + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const std::size_t eq = value.find('=', at);
    if (eq == std::string::npos) return std::string();
    const std::string key = lower(trim(value.substr(at, eq - at)));
    std::size_t start = eq + 1;
    std::string found;
    // A quoted value runs to the next quote; without a closing quote it takes the rest of the
    // text, and at then passes the end, which ends the loop.
    if (start < value.size() && value[start] == '"') {
      std::size_t i = start + 1;
      // No escapes: clients send Windows paths with their backslashes as they are.
      for (; i < value.size() && value[i] != '"'; ++i) found += value[i];
      at = i + 1;
    } else {
      const std::size_t end = std::min(value.find(';', start), value.size());
      found = trim(value.substr(start, end - start));
      at = end;
    }
    // Keys are lowered but name is compared as given, so callers pass lower-case names; the first
    // matching parameter wins.
    if (key == name) return found;
  }
  return std::string();
}

}  // namespace

std::string multipart_boundary(const std::string& content_type) {
  // Only the first 19 bytes, the length of "multipart/form-data", are compared, ignoring case.
  if (::strncasecmp(content_type.c_str(), "multipart/form-data", 19) != 0) return std::string();
  const std::string boundary = header_parameter(content_type, "boundary");
  // The cap keeps delimiter_ at most 204 bytes ("\r\n--" plus 200), and with it the bytes feed
  // holds back.
  if (boundary.empty() || boundary.size() > multipart_reader_t::max_boundary) return std::string();
  return boundary;
}

multipart_reader_t::multipart_reader_t(const std::string& boundary, part_t on_part, data_t on_data)
    : delimiter_("--" + boundary), on_part_(std::move(on_part)), on_data_(std::move(on_data)) {}

// Returns false so each caller can end with return fail(...).
bool multipart_reader_t::fail(const std::string& why) {
  state_ = state_t::failed;
  error_ = why;
  pending_.clear();
  return false;
}

bool multipart_reader_t::parse_head() {
  std::string name, file_name;
  bool disposition = false;
  std::size_t at = 0;
  // feed hands over the header block with its last CRLF kept, so every find below meets a line
  // end.
  while (at < pending_.size()) {
    const std::size_t end = pending_.find("\r\n", at);
    const std::string line = pending_.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return fail("malformed part header");
    // Other header lines are only checked for a colon; if Content-Disposition appears twice, the
    // last one's name and file name are kept.
    if (lower(trim(line.substr(0, colon))) != "content-disposition") continue;
    const std::string value = trim(line.substr(colon + 1));
    if (::strncasecmp(value.c_str(), "form-data", 9) != 0) return fail("part is not form data");
    disposition = true;
    name = header_parameter(value, "name");
    file_name = header_parameter(value, "filename");
  }
  if (!disposition) return fail("part without Content-Disposition");
  pending_.clear();
  if (!on_part_(name, file_name)) return fail("stopped");
  return true;
}

bool multipart_reader_t::feed(const char* data, std::size_t size) {
  if (state_ == state_t::failed) return false;
  if (state_ == state_t::done) return true;
  // After a state's break the loop runs again, so one chunk can finish several delimiters, header
  // blocks and data runs.
  pending_.append(data, size);
  for (;;) {
    switch (state_) {
      case state_t::preamble: {
        // Anything before the first delimiter is ignored; only a possible delimiter's start is kept.
        const std::size_t found = pending_.find(delimiter_);
        if (found == std::string::npos) {
          // Example: with delimiter "--XYZ" (5 bytes) and 12 unmatched bytes, 8 are dropped and
          // the last 4 kept, since they could be a delimiter's first four bytes.
          if (pending_.size() >= delimiter_.size())
            pending_.erase(0, pending_.size() - delimiter_.size() + 1);
          return true;
        }
        pending_.erase(0, found + delimiter_.size());
        // From here on a delimiter must follow a CRLF, and that CRLF belongs to the delimiter, not
        // to the part's data.
        delimiter_ = "\r\n" + delimiter_;
        state_ = state_t::after_delimiter;
        break;
      }
      case state_t::after_delimiter: {
        if (pending_.size() < 2) return true;
        // A delimiter followed by "--" is the closing one; whatever follows it is dropped.
        if (pending_.compare(0, 2, "--") == 0) {
          state_ = state_t::done;
          pending_.clear();
          return true;
        }
        // Blanks after a delimiter are allowed before its line end.
        const std::size_t line_end = pending_.find("\r\n");
        if (line_end == std::string::npos) {
          // Only blanks so far, and perhaps the line end's first byte.
          const std::size_t other = pending_.find_first_not_of(" \t");
          // Without a line end, the held bytes may only be blanks with at most a '\r' as the last
          // byte, 257 at most: the 256 blanks allowed below plus that '\r'.
          if ((other != std::string::npos && other + 1 != pending_.size()) ||
              (other != std::string::npos && pending_[other] != '\r') || pending_.size() > 257)
            return fail("malformed delimiter line");
          return true;
        }
        if (pending_.find_first_not_of(" \t") < line_end || line_end > 256)
          return fail("malformed delimiter line");
        pending_.erase(0, line_end + 2);
        state_ = state_t::head;
        break;
      }
      case state_t::head: {
        if (pending_.compare(0, 2, "\r\n") == 0 && pending_.size() >= 2) {
          // A part with no header lines at all.
          return fail("part without Content-Disposition");
        }
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
          // The block ends within the cap only if its "\r\n\r\n" can still start 2 bytes before it.
          if (pending_.size() > max_part_head + 1) return fail("part header too large");
          return true;
        }
        // Example: end = 8190 makes the block, with its last CRLF, 8192 bytes, the largest
        // allowed.
        if (end + 2 > max_part_head) return fail("part header too large");
        // The bytes after the blank line are the part's first data; pending_ keeps the header
        // lines, each ending in CRLF, for parse_head.
        std::string rest = pending_.substr(end + 4);
        pending_.resize(end + 2);
        if (!parse_head()) return false;
        pending_ = std::move(rest);
        state_ = state_t::data;
        break;
      }
      case state_t::data: {
        const std::size_t found = pending_.find(delimiter_);
        if (found == std::string::npos) {
          // All but what could be the start of a delimiter goes on now.
          if (pending_.size() >= delimiter_.size()) {
            // Example: with delimiter "\r\n--XYZ" (7 bytes) and 100 unmatched bytes, 94 go on and
            // 6 stay, since those could begin a delimiter.
            const std::size_t safe = pending_.size() - delimiter_.size() + 1;
            if (!on_data_(pending_.data(), safe)) return fail("stopped");
            pending_.erase(0, safe);
          }
          return true;
        }
        // An empty piece is not passed on, and the CRLF before the delimiter is part of
        // delimiter_, so it never reaches on_data_.
        if (found > 0 && !on_data_(pending_.data(), found)) return fail("stopped");
        pending_.erase(0, found + delimiter_.size());
        state_ = state_t::after_delimiter;
        break;
      }
      case state_t::done:
      case state_t::failed:
        return state_ == state_t::done;
    }
  }
}

}  // namespace receiver
