/*
 * Reads the numeric addresses of the command line and tests clients against them. ParseAllow
 * stores a rule as address bytes in network order with a prefix length, and Allowed compares a
 * peer's raw bytes with each rule. Host names are refused, so nothing here waits for a name
 * lookup.
 */
#include "address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "args.h"

namespace ztool::modbus {
namespace {

bool IsNumericHost(const std::string &h) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

}  // namespace

ListenAddress ParseListen(const std::string &text, const std::string &what) {
  const std::string bad = what + ": '" + text + "' is not ADDR:PORT (e.g. 0.0.0.0:502 or [::]:502)";
  ListenAddress a;
  size_t colon;
  if (text.starts_with("[")) {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw UsageError(bad);
    // For "[::1]:1502" close is 4, so the host is the 3 characters "::1" and the colon is at 5.
    a.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) throw UsageError(bad);
    a.host = text.substr(0, colon);
    // An IPv6 address without brackets is refused, since "::1:502" could be read with or without a
    // port.
    if (a.host.find(':') != std::string::npos) throw UsageError(bad);
  }
  if (!IsNumericHost(a.host)) throw UsageError(bad);
  a.port = std::to_string(Number(text.substr(colon + 1), 0, 65535, what + " port"));
  return a;
}

AllowRule ParseAllow(const std::string &text) {
  const std::string bad = "--allow: '" + text + "' is not ADDR or ADDR/BITS";
  const size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  AllowRule r{};
  if (inet_pton(AF_INET, host.c_str(), r.bytes.data()) == 1) {
    r.family = AF_INET;
    r.bits = 32;
  } else if (inet_pton(AF_INET6, host.c_str(), r.bytes.data()) == 1) {
    r.family = AF_INET6;
    r.bits = 128;
  } else {
    throw UsageError(bad);
  }
  // r.bits still holds the family's full length and serves as the upper limit: /33 is out of range
  // for IPv4 but not for IPv6.
  if (slash != std::string::npos)
    r.bits = int(Number(text.substr(slash + 1), 0, r.bits, "--allow prefix length"));
  return r;
}

bool Allowed(const std::vector<AllowRule> &rules, const sockaddr_storage &peer) {
  if (rules.empty()) return true;
  int family = peer.ss_family;
  const uint8_t *bytes;
  if (family == AF_INET) {
    bytes =
        reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in &>(peer).sin_addr);
  } else if (family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
    bytes = a.s6_addr;
    // Rewritten as IPv4, whose 4 bytes are the last of the 16, so that IPv4 rules apply to it.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      family = AF_INET;
      bytes += 12;
    }
  } else {
    return false;
  }
  for (const AllowRule &r : rules) {
    if (r.family != family) continue;
    const int whole = r.bits / 8, rest = r.bits % 8;
    if (std::memcmp(bytes, r.bytes.data(), size_t(whole)) != 0) continue;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    if (rest == 0 || ((bytes[whole] ^ r.bytes[size_t(whole)]) & mask) == 0) return true;
  }
  return false;
}

std::string AddressText(const sockaddr_storage &a) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto &s = reinterpret_cast<const sockaddr_in &>(a);
    inet_ntop(AF_INET, &s.sin_addr, host, sizeof host);
    port = ntohs(s.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto &s = reinterpret_cast<const sockaddr_in6 &>(a);
  inet_ntop(AF_INET6, &s.sin6_addr, host, sizeof host);
  port = ntohs(s.sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace ztool::modbus
