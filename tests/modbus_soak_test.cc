// A soak of `zentrik modbus` on a faulty line: clients read every tag of two
// stations and one of them writes all the time, while about 14 % of the
// requests on the line meet a fault. It counts what went wrong for a
// SCADA: a value answered that is not the station's, a write answered as
// done that the station does not hold, a connection lost (all must be 0).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "modbus_support.h"

namespace {

using namespace std::chrono_literals;
using zsim::Type;

constexpr int kTimers = 10;
constexpr uint16_t kSetpointAddr = 0x0200;

// Timers whose values name their station and position.
uint32_t Expected(int station, int p) { return uint32_t(station * 100000 + p); }

zsim::StationDef Station(uint8_t addr) {
  zsim::StationDef def{addr, {}};
  for (int p = 0; p < kTimers; ++p)
    def.tags.push_back(
        {"T" + std::to_string(p), Type::Timer, uint16_t(0x0100 + 4 * p), Expected(addr, p)});
  if (addr == 3) def.tags.push_back({"Setpoint", Type::Integer, kSetpointAddr, 0});
  return def;
}

void AddFaults(zsim::Simulator& sim, uint8_t station, uint8_t other) {
  const char* kinds[] = {"late=90",  "late=180",     "silent",       "drop",       "cut=3",
                         "noise=20", "bad-data-sum", "bad-head-sum", "wrong-code", "preamble=1"};
  for (const char* k : kinds)
    sim.AddFault(station, zsim::ParseFault(std::string(k) + "@chance=0.013"));
  sim.AddFault(station, zsim::ParseFault("other=" + std::to_string(other) + "@chance=0.013"));
}

TEST(ModbusSoak, FaultyLineServesOnlyTheStationsValues) {
  zsim::Simulator sim({.baud = 0, .turnaround_us = 2000});
  sim.AddStation(Station(3));
  sim.AddStation(Station(5));
  sim.Start();
  TempDir project;
  MakeProject(sim, {3, 5}, project.path());
  AddFaults(sim, 3, 5);
  AddFaults(sim, 5, 3);
  ServerProcess server(sim, project.path(),
                       ModbusArgs({"--write-timeout", "1500", "--interval", "0"}));
  server.WaitForValues();

  std::atomic<bool> stop{false};
  std::atomic<int> written{0};  // the last value a write was sent with
  std::atomic<long> reads_good{0}, reads_failed{0}, wrong_values{0}, lost{0};
  std::atomic<long> writes_done{0}, writes_failed{0}, done_not_held{0};
  auto reader = [&](int unit) {
    Client c(server.port(), unit);
    const int count = 2 * kTimers + (unit == 3 ? 2 : 0);
    uint16_t regs[2 * kTimers + 2];
    while (!stop) {
      const int rc = modbus_read_registers(c.get(), 0, count, regs);
      if (rc != count) {
        (Exception(rc) == MODBUS_EXCEPTION_GATEWAY_TARGET ? reads_failed : lost)++;
        continue;
      }
      bool right = true;
      for (int p = 0; p < kTimers; ++p)
        right = right && (uint32_t(regs[2 * p]) << 16 | regs[2 * p + 1]) == Expected(unit, p);
      // The setpoint is one of the values written so far.
      if (unit == 3) right = right && int16_t(regs[2 * kTimers + 1]) <= written.load();
      (right ? reads_good : wrong_values)++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(reader, i % 2 ? 5 : 3);
  threads.emplace_back([&] {
    Client c(server.port(), 3);
    for (int v = 1; !stop && v < 30000; ++v) {
      written = v;
      const int rc = modbus_write_register(c.get(), 2 * kTimers + 1, uint16_t(v));
      if (rc == 1) {
        writes_done++;
        done_not_held += sim.Peek(3, kSetpointAddr, 2) != uint32_t(v);
      } else {
        (Exception(rc) == MODBUS_EXCEPTION_GATEWAY_TARGET ? writes_failed : lost)++;
      }
    }
  });
  std::this_thread::sleep_for(15s);
  stop = true;
  for (std::thread& t : threads) t.join();

  uint64_t faulted = 0;
  for (const auto& [kind, n] : sim.FaultCounts()) faulted += n;
  std::printf(
      "reads good %ld, failed (0x0B) %ld; writes done %ld, failed (0x0B) %ld; line faults %llu\n"
      "wrong values %ld, writes done but not held %ld, connections lost %ld\n",
      reads_good.load(), reads_failed.load(), writes_done.load(), writes_failed.load(),
      (unsigned long long)faulted, wrong_values.load(), done_not_held.load(), lost.load());
  EXPECT_EQ(wrong_values, 0);
  EXPECT_EQ(done_not_held, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(reads_good, 1000);
  // Each failed attempt keeps its station out of the line for a while, so
  // a faulty line carries fewer requests; enough to show the rule held.
  EXPECT_GT(writes_done, 10);
  EXPECT_GT(faulted, 10u);
  EXPECT_EQ(server.process().Stop(SIGTERM), 0) << server.process().Stderr();
}

}  // namespace
