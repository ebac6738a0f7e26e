// A mosquitto broker of the caller's own on a free loopback port, with a
// generated configuration. Free of the test framework, so that the
// benchmarks run the same broker as the tests.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.h"

class BrokerProcess {
 public:
  // Writes the configuration; `extra` goes into it after the plain
  // listener. The broker logs to mosquitto.log in dir().
  explicit BrokerProcess(const std::string& extra = "allow_anonymous true\n");
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  // Starts mosquitto, its output thrown away; it may not accept yet.
  void Spawn();
  void Kill();  // SIGKILL: the broker vanishes without a goodbye
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  // A free port on the loopback address, e.g. for a listener of `extra`.
  static int FreePort();

 protected:
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};
