/*
 * Works out which address a request really came from when it may have passed through configured
 * proxies. Every address is parsed into one IPv6 form, with IPv4 mapped, so that networks and
 * peers compare byte by byte. `add` stores each network as 16 bytes and a prefix length over all
 * 128 bits. `trusts` matches an address against those prefixes. `client` splits the
 * X-Forwarded-For values into their elements and walks them from the right, stopping at the first
 * address it cannot trust.
 */
#include "tools/log_receiver/client_address.h"

#include <boost/asio/ip/address.hpp>

namespace receiver {
namespace {

namespace ip = boost::asio::ip;

bool parse(const std::string& text, ip::address_v6& out) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(text, ec);
  if (ec) return false;
  out = address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
  // A zone (fe80::1%eth0) names no other host: it is the same address.
  out.scope_id(0);
  return true;
}

// One element of X-Forwarded-For as the address it names: blanks trimmed, "[v6]" and "[v6]:port"
// unwrapped, "v4:port" cut to the address.
std::string element_address(std::string text) {
  // An element of blanks only gives an empty string, which is not an address.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // "[2001:db8::1]:443" gives "2001:db8::1". An unclosed bracket gives an empty string.
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    return close == std::string::npos ? std::string() : text.substr(1, close - 1);
  }
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
    text = text.substr(0, colon);
  return text;
}

}  // namespace

std::string canonical_address(const std::string& text) {
  ip::address_v6 address;
  if (!parse(text, address)) return {};
  return address.is_v4_mapped() ? ip::make_address_v4(ip::v4_mapped, address).to_string()
                                : address.to_string();
}

bool trusted_proxies_t::add(const std::string& network, std::string& error) {
  const std::size_t slash = network.find('/');
  const std::string address_text = network.substr(0, slash);
  ip::address_v6 address;
  if (!parse(address_text, address)) {
    error = "not an address: " + network;
    return false;
  }
  const bool v4 = address.is_v4_mapped();
  unsigned bits = v4 ? 32 : 128;
  if (slash != std::string::npos) {
    const std::string bits_text = network.substr(slash + 1);
    // Allowing at most three digits keeps stoul from overflowing. The prefix may not exceed 32 for
    // IPv4 or 128 for IPv6.
    if (bits_text.empty() || bits_text.size() > 3 ||
        bits_text.find_first_not_of("0123456789") != std::string::npos || std::stoul(bits_text) > bits) {
      error = "bad prefix length: " + network;
      return false;
    }
    bits = static_cast<unsigned>(std::stoul(bits_text));
  }
  network_t n;
  n.bytes = address.to_bytes();
  n.bits = v4 ? 96 + bits : bits;
  networks_.push_back(n);
  return true;
}

bool trusted_proxies_t::trusts(const std::string& text) const {
  ip::address_v6 address;
  if (!parse(text, address)) return false;
  const auto bytes = address.to_bytes();
  for (const network_t& n : networks_) {
    bool match = true;
    for (unsigned bit = 0; bit < n.bits && match; bit += 8) {
      const unsigned take = n.bits - bit >= 8 ? 8 : n.bits - bit;
      // Masks only the bits left in the last byte. For a /20 IPv4 network (116 bits), the step at
      // bit 112 takes 4 bits, giving the mask 0xF0.
      const unsigned char mask = static_cast<unsigned char>(0xFF00u >> take);
      match = (bytes[bit / 8] & mask) == (n.bytes[bit / 8] & mask);
    }
    if (match) return true;
  }
  return false;
}

std::string trusted_proxies_t::client(const std::string& peer,
                                      const std::vector<std::string>& forwarded_for) const {
  if (!trusts(peer)) return peer;
  std::vector<std::string> chain;
  for (const std::string& value : forwarded_for) {
    std::size_t at = 0;
    while (at <= value.size()) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      chain.push_back(element_address(value.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  // From the right: each trusted hop vouches for the address to its left. An element that is not an
  // address ends the walk at the last hop that could be checked.
  std::string client = peer;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string address = canonical_address(*it);
    if (address.empty()) break;
    client = address;
    if (!trusts(address)) break;
  }
  return client;
}

std::string trusted_proxies_t::client(const http_request_t& req) const {
  // When no proxy is configured, the headers are never looked at.
  if (networks_.empty()) return req.remote;
  std::vector<std::string> values;
  for (const auto& header : req.headers) {
    std::string lower = header.first;
    // Header names are compared without regard to case. Each X-Forwarded-For header is kept, in
    // the order it arrived.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "x-forwarded-for") values.push_back(header.second);
  }
  return client(req.remote, values);
}

}  // namespace receiver
