// The server's --allow rules against client addresses of both families.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "address.h"
#include "args.h"

namespace {

using namespace ztool::modbus;

sockaddr_storage Peer(const std::string& text) {
  sockaddr_storage s{};
  if (text.find(':') == std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a.sin_addr), 1) << text;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a.sin6_addr), 1) << text;
  }
  return s;
}

TEST(ModbusAllow, NetworksOfBothFamilies) {
  struct Case {
    std::string rule, peer;
    bool allowed;
  };
  // Pairs sit on both sides of a prefix edge. A /12 fixes the upper four bits of the second byte,
  // so 172.16 to 172.31 match and 172.32 doesn't. A /33 ends inside a group: it tests the top bit
  // of the third one, clear in 7fff and set in 8000. A rule without a length matches one address.
  const Case cases[] = {
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.21", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"192.168.1.0/24", "::ffff:192.168.1.7", true},  // IPv4 on an IPv6 socket
      {"192.168.1.0/24", "::ffff:192.168.2.7", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"127.0.0.0/8", "::1", false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Allowed({ParseAllow(k.rule)}, Peer(k.peer)), k.allowed) << k.rule << " " << k.peer;
  // An empty rule list restricts nothing.
  EXPECT_TRUE(Allowed({}, Peer("198.51.100.1")));
}

TEST(ModbusAllow, ListenAddressesAndBadRules) {
  // The brackets separate an IPv6 host from the port and are not part of the host.
  EXPECT_EQ(ParseListen("[::]:502", "--listen").host, "::");
  EXPECT_EQ(ParseListen("0.0.0.0:502", "--listen").port, "502");
  for (const char* bad : {"[::1]", "[::1]502", "::1:502", "host:1", ":502", "1.2.3.4:"})
    EXPECT_THROW(ParseListen(bad, "--listen"), ztool::UsageError) << bad;
  // Prefix lengths end at 32 for IPv4 and 128 for IPv6, so 33 and 129 are each one too many.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "x", ""})
    EXPECT_THROW(ParseAllow(bad), ztool::UsageError) << bad;
}

}  // namespace
