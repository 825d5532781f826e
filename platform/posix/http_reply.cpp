/*
 * Builds a reply's raw header block from libcurl's header lines, one at a time, and reads values
 * back out of it. Each status line empties the block and body, so only the last reply's head
 * survives. The queries run on the finished block.
 */
#include "platform/posix/http_reply.h"

#include <strings.h>

#include <cstring>

namespace platform {

bool take_header_line(http_reply_t& reply, const char* data, std::size_t length) {
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    reply.header_block.clear();
    reply.headers_complete = false;
    reply.body.clear();
    reply.status = status_of(line);
  }
  // The 2 counts the CR LF added below; a refused line leaves the block as it was.
  if (reply.header_block.size() + line.size() + 2 > http_header_block_limit) return false;
  reply.header_block += line;
  reply.header_block += "\r\n";
  if (line.empty() && reply.status >= 200) reply.headers_complete = true;
  return true;
}

long status_of(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4) return 0;
  long status = 0;
  // For "HTTP/1.1 204 No Content" the space is at 8, the digits sit at 9 to 11, and the status is
  // 204; "HTTP/1.1 20" fails the length check and gives 0.
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

bool find_header(const std::string& block, const char* name, std::string* value) {
  const std::size_t name_length = std::strlen(name);
  bool found = false;
  // Starting after the first CR LF skips the status line, and each later match overwrites value,
  // so the last header of that name wins.
  std::size_t start = block.find("\r\n");
  while (start != std::string::npos && start + 2 < block.size()) {
    start += 2;
    std::size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(start, end - start);
    if (line.size() > name_length && line[name_length] == ':' &&
        strncasecmp(line.c_str(), name, name_length) == 0) {
      std::size_t first = line.find_first_not_of(" \t", name_length + 1);
      std::size_t last = line.find_last_not_of(" \t");
      *value = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
      found = true;
    }
    start = end;
  }
  return found;
}

}  // namespace platform
