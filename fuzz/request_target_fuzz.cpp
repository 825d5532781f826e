// Fuzz target for the receiver's reading of a request target's path and query. Arbitrary bytes split
// into a query and a value: parse_query and url_decode must not fail on anything, a value percent-encoded
// byte by byte must come back as it was, and a value whose only escapes are "+" must come back with blanks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/log_receiver/http_exchange.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "request_target fuzz: %s\n", what);
  std::abort();
}

std::string encode_every_byte(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Anything at all: no failure, and never more bytes out than in.
  const auto pairs = receiver::parse_query(input);
  std::size_t total = 0;
  for (const auto& pair : pairs) total += pair.first.size() + pair.second.size();
  if (total > input.size()) fail("more bytes out than in");
  if (receiver::url_decode(input, false).size() > input.size()) fail("decoding grew the text");

  const auto encoded = receiver::parse_query("netbar_id=" + encode_every_byte(input) + "&x=1");
  if (encoded.size() != 2 || encoded[0].first != "netbar_id" || encoded[0].second != input)
    fail("an encoded value did not come back");
  if (receiver::url_decode(encode_every_byte(input), false) != input)
    fail("an encoded path did not come back");

  std::string plain;
  for (char c : input)
    if (c != '%' && c != '&' && c != ';' && c != '=') plain += c;
  std::string blanks = plain;
  for (char& c : blanks)
    if (c == '+') c = ' ';
  const auto decoded = receiver::parse_query("v=" + plain);
  if (decoded.size() != 1 || decoded[0].second != blanks) fail("'+' did not become a blank");
  if (receiver::url_decode(plain, false) != plain) fail("a path without escapes changed");
  return 0;
}
