/*
 * Starts `zentrik modbus` against simulated stations and talks to it over loopback TCP.
 * ServerProcess builds the command line, waits for the line in the server's error output that
 * names its port, and keeps that port for the clients. Client goes through libmodbus, and
 * Exception turns its errno into a Modbus code; RawConnection sends bytes as given, usually built
 * by Frame. A listening server may not have polled its stations yet, so tests that need values
 * call WaitForValues first. Failures in these helpers are recorded with EXPECT, so the test runs
 * on after them.
 */
#include "modbus_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <regex>
#include <thread>

using zsim::Type;

// 0xFFFB is -5 as a signed 16-bit number, and 70000 doesn't fit into 16 bits, so sign and register
// pairs are both put to the test.
zsim::StationDef Pumps() {
  return {3,
          {{"Run", Type::Boolean, 0x0100, 1},
           {"Level", Type::Integer, 0x0102, 0xFFFB},
           {"Hours", Type::Timer, 0x0104, 70000},
           {"Temp", Type::Float, 0x0108, std::bit_cast<uint32_t>(21.5f)},
           {"Valve", Type::Boolean, 0x010C, 0},
           {"Setpoint", Type::Integer, 0x010E, 1500}}};
}

zsim::StationDef Mixer() {
  return {5,
          {{"Flow", Type::Float, 0x0100, std::bit_cast<uint32_t>(1.5f)},
           {"Count", Type::Integer, 0x0104, 7}}};
}

std::vector<std::string> ModbusArgs(const std::vector<std::string>& more) {
  std::vector<std::string> a = {"modbus", "--listen", "127.0.0.1:0", "--interval", "100"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

namespace {

std::vector<std::string> Line(const zsim::Simulator& sim, const std::string& project,
                              const std::vector<std::string>& args) {
  // The line and project options are global, so they stand before the command name that opens
  // `args`.
  std::vector<std::string> a = {"--device", sim.SlavePath(), "--baud",
                                "115200",   "--project",     project};
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

}  // namespace

ServerProcess::ServerProcess(const zsim::Simulator& sim, const std::string& project,
                             const std::vector<std::string>& args)
    : process_(Line(sim, project, args)) {
  const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
  std::smatch m;
  const bool up = WaitUntil(
      [&] {
        // The match points into this local string, so the port is converted before the string goes
        // away; `m` must not be used outside the lambda.
        const std::string err = process_.Stderr();
        if (!std::regex_search(err, m, listening)) return false;
        port_ = std::stoi(m[1]);
        return true;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(up) << process_.Stderr();
}

void ServerProcess::WaitForValues() {
  Client pumps(port_, 3), mixer(port_, 5);
  // Each station's tags come in one read batch: its first tag tells.
  uint16_t regs[2];
  EXPECT_TRUE(WaitUntil(
      [&] {
        return modbus_read_registers(pumps.get(), 0, 2, regs) == 2 &&
               modbus_read_registers(mixer.get(), 0, 2, regs) == 2;
      },
      std::chrono::seconds(10)))
      << process_.Stderr();
}

Client::Client(int port, int unit) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
  modbus_set_slave(ctx_, unit);
  // Ten seconds, no microseconds: a slow answer from the server should arrive as an exception, not
  // as a client time-out.
  modbus_set_response_timeout(ctx_, 10, 0);
  EXPECT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
}

Client::~Client() {
  modbus_close(ctx_);
  modbus_free(ctx_);
}

void Client::Unit(int unit) { modbus_set_slave(ctx_, unit); }

int Exception(int rc) {
  if (rc != -1) return 0;
  // libmodbus reports exception code N as MODBUS_ENOBASE + N, so code 11 comes back as 11. Its own
  // errors start at MODBUS_EXCEPTION_MAX and, like system errors, give -1. Call this right after
  // the failed request, before something else changes errno.
  if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)
    return errno - MODBUS_ENOBASE;
  return -1;
}

RawConnection::RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

RawConnection::~RawConnection() { close(fd_); }

void RawConnection::Send(const std::vector<uint8_t>& bytes) {
  // Without MSG_NOSIGNAL, sending to a connection the server has closed could kill the test
  // process with SIGPIPE.
  EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::vector<uint8_t> RawConnection::Receive(int limit_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A time-out gives an empty result, and so does a closed connection; ClosedBy tells them apart.
  if (poll(&p, 1, limit_ms) != 1) return {};
  uint8_t buf[300];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
}

bool RawConnection::ClosedBy(int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    uint8_t buf[300];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // 0 is an orderly close and -1 an error such as a reset; both count as closed. Data that still
    // arrives is read and dropped, so the wait can reach the end of the stream.
    if (n <= 0) return true;
  }
  return false;
}

std::vector<uint8_t> Frame(uint8_t unit, const std::vector<uint8_t>& pdu) {
  // The length field counts the unit byte and the PDU: a PDU of 5 bytes gives length 6 and a frame
  // of 12 bytes.
  const size_t len = pdu.size() + 1;
  std::vector<uint8_t> f(7 + pdu.size());
  const uint8_t header[7] = {0, 1, 0, 0, uint8_t(len >> 8), uint8_t(len), unit};
  std::copy(header, header + 7, f.begin());
  std::copy(pdu.begin(), pdu.end(), f.begin() + 7);
  return f;
}
