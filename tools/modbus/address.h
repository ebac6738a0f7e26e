// The addresses of the server: where it listens, and which clients it
// takes (--allow ADDR[/BITS]).
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ztool::modbus {

struct ListenAddress {
  std::string host;  // a numeric IPv4 or IPv6 address
  std::string port;
};

// "127.0.0.1:1502", "0.0.0.0:502", "[::]:1502"; throws UsageError naming
// `what`. Port 0 takes any free port.
ListenAddress ParseListen(const std::string &text, const std::string &what);

// A network a client address must lie in.
struct AllowRule {
  int family;  // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};
  int bits;
};

// "10.0.0.0/8", "192.168.1.20", "fd00::/8"; throws UsageError.
AllowRule ParseAllow(const std::string &text);

// Whether the peer may connect: any rule holds it, or there are none. An
// IPv4 client on an IPv6 socket counts as its IPv4 address.
bool Allowed(const std::vector<AllowRule> &rules, const sockaddr_storage &peer);

// The address as text: "192.168.1.20:50112", "[::1]:50112".
std::string AddressText(const sockaddr_storage &a);

}  // namespace ztool::modbus
