// Fixtures of the Modbus server tests: the simulated stations and their
// project, `zentrik modbus` as a child process on a free loopback port, and
// clients on libmodbus and on plain sockets.
#pragma once

#include <modbus.h>

#include <memory>
#include <string>
#include <vector>

#include "mqtt_support.h"
#include "project_patch.h"

// Station 3: one tag of each type and a second Boolean and Integer;
// station 5: a Float and an Integer.
zsim::StationDef Pumps();
zsim::StationDef Mixer();

// `zentrik [globals] COMMAND ... --listen 127.0.0.1:0`, up and listening.
class ServerProcess {
 public:
  // `args` come after the global options for the line and the project.
  ServerProcess(const zsim::Simulator& sim, const std::string& project,
                const std::vector<std::string>& args);
  int port() const { return port_; }
  GatewayProcess& process() { return process_; }
  // Waits until units 3 and 5 answer reads: the first poll cycle is over.
  void WaitForValues();

 private:
  GatewayProcess process_;
  int port_ = 0;
};

// The arguments of `zentrik modbus` on a free port and a fast poll.
std::vector<std::string> ModbusArgs(const std::vector<std::string>& more = {});

// A libmodbus client of one unit, connected, with a patient time-out.
class Client {
 public:
  Client(int port, int unit);
  ~Client();
  modbus_t* get() const { return ctx_; }
  void Unit(int unit);

 private:
  modbus_t* ctx_;
};

// The exception code of a failed libmodbus call (0 when it succeeded, -1
// for a failure that is no exception).
int Exception(int rc);

// A plain TCP connection for frames no client library sends.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  void Send(const std::vector<uint8_t>& bytes);
  // What comes back within `limit_ms`; stops at the first read.
  std::vector<uint8_t> Receive(int limit_ms = 2000);
  // Whether the server closed the connection within `limit_ms`.
  bool ClosedBy(int limit_ms);

 private:
  int fd_;
};

// A Modbus/TCP frame: transaction 1, protocol 0, the right length.
std::vector<uint8_t> Frame(uint8_t unit, const std::vector<uint8_t>& pdu);
