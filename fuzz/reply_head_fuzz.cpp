// Fuzz target for the Linux transfer's reading of a reply's head (platform/posix/http_reply.cpp). The input
// is cut into lines at each LF, each handed over with its line end as libcurl hands header lines over; the
// first input line also names a header to look up. Checked against references written from the rules:
//   - the status is the three digits after the first space of the last status line ("HTTP/..."), else 0;
//   - the block holds the lines since that status line, each ended by CR LF, never more than the limit, and
//     take_header_line refuses exactly the line that would pass the limit;
//   - the block is complete only after an empty line that follows a final status (200 and up);
//   - find_header gives the trimmed value of the last header line of that name (any case), for the fuzzed
//     name and for Content-Length and Location.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/http_reply.h"

namespace {

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "reply_head fuzz: %s (%lld)\n", what, detail);
  std::abort();
}

void check(bool condition, const char* what, long long detail = 0) {
  if (!condition) fail(what, detail);
}

long reference_status(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  long status = 0;
  for (std::size_t i = 1; i <= 3; ++i) {
    if (space + i >= line.size()) return 0;
    const char c = line[space + i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

// The header lines of a block: everything after the first CR LF, cut at each CR LF.
bool reference_find(const std::string& block, const std::string& name, std::string* value) {
  bool found = false;
  std::size_t first_end = block.find("\r\n");
  if (first_end == std::string::npos) return false;
  std::vector<std::string> lines;
  std::string rest = block.substr(first_end + 2);
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find("\r\n", at);
    if (end == std::string::npos) end = rest.size();
    lines.push_back(rest.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& line : lines) {
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    if (strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
    std::string v = line.substr(name.size() + 1);
    while (!v.empty() && is_space(v.front())) v.erase(v.begin());
    while (!v.empty() && is_space(v.back())) v.pop_back();
    *value = v;
    found = true;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  platform::http_reply_t reply;
  std::string expected_block;
  long expected_status = 0;
  bool expected_complete = false;
  std::string name;
  bool refused = false;

  std::size_t at = 0;
  bool first = true;
  while (at < input.size() && !refused) {
    std::size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end + 1;
    const std::string piece = input.substr(at, end - at);
    at = end;
    std::string line = piece;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (first) {
      name = line.substr(0, line.find(':'));
      first = false;
    }
    if (line.compare(0, 5, "HTTP/") == 0) {
      expected_block.clear();
      expected_complete = false;
      expected_status = reference_status(line);
    }
    const bool fits = expected_block.size() + line.size() + 2 <= platform::http_header_block_limit;
    const bool taken = platform::take_header_line(reply, piece.data(), piece.size());
    check(taken == fits, "limit not applied at the line that passes it",
          static_cast<long long>(expected_block.size()));
    if (!taken) {
      refused = true;
      break;
    }
    expected_block += line + "\r\n";
    if (line.empty() && expected_status >= 200) expected_complete = true;

    check(reply.status == expected_status, "status", reply.status);
    check(reply.status >= 0 && reply.status <= 999, "status out of range", reply.status);
    check(reply.header_block == expected_block, "header block",
          static_cast<long long>(reply.header_block.size()));
    check(reply.header_block.size() <= platform::http_header_block_limit, "block past the limit");
    check(reply.headers_complete == expected_complete, "completion");
  }

  for (const std::string& wanted : {name, std::string("Content-Length"), std::string("Location")}) {
    std::string got, want;
    const bool found = platform::find_header(reply.header_block, wanted.c_str(), &got);
    // Names with a zero byte end early in the C string the transfer passes: compare what it sees.
    const std::string seen = wanted.substr(0, wanted.find('\0'));
    const bool expected = reference_find(reply.header_block, seen, &want);
    check(found == expected, "header found or not", static_cast<long long>(seen.size()));
    if (found) check(got == want, "header value", static_cast<long long>(got.size()));
  }
  return 0;
}
