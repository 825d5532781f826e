// The address of the PC behind a reverse proxy. A request from a trusted proxy (--trusted-proxy ADDR/BITS)
// names its client in X-Forwarded-For, each proxy on the way adding the address it took the request from
// at the end; the client is the right-most address that is not itself a trusted proxy. A request from any
// other peer is its own client, whatever headers it sends.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/log_receiver/http_exchange.h"

namespace receiver {

class trusted_proxies_t {
 public:
  // "ADDR/BITS" (IPv4 or IPv6; an address alone is the one address). False with a reason when malformed.
  bool add(const std::string& network, std::string& error);
  bool empty() const { return networks_.empty(); }
  bool trusts(const std::string& address) const;

  // The client's address for a request from peer with these X-Forwarded-For values (in header order).
  std::string client(const std::string& peer, const std::vector<std::string>& forwarded_for) const;
  // The same for a request as the server read it.
  std::string client(const http_request_t& req) const;

 private:
  struct network_t {
    std::array<unsigned char, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    unsigned bits = 0;                      // of the 128
  };
  std::vector<network_t> networks_;
};

// The address in canonical text (IPv4-mapped IPv6 as IPv4), or empty when text is not an address.
std::string canonical_address(const std::string& text);

}  // namespace receiver
