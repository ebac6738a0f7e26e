// Round trips of one read of 80 data bytes, as Google Benchmark functions.
// Each reports its median and 90th percentile in the counters p50_us and
// p90_us, and fails the run when a reply was wrong.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace bench {

// SendReadBatch of 20 Float tags against the simulator, unpaced and with no
// turnaround, on its own pty or through a socat pair.
void ZentrikRead20(benchmark::State& state, bool via_socat);
// modbus_read_registers of 40 registers between libmodbus's RTU master and
// slave through a socat pair.
void ModbusRead40(benchmark::State& state);

// On the same kind of link the two round trips are on a par; a figure is
// held to within this factor of libmodbus's, which covers socat's relay
// being scheduled late on a shared machine.
constexpr double kParity = 1.10;

// Runs both and prints their rows; returns the libmodbus median in
// microseconds, the bound of Zentrik's figures, when it was measured.
std::optional<double> RoundTripRows();

// Per-iteration times of one benchmark run.
class RoundTrips {
 public:
  explicit RoundTrips(benchmark::State& state);
  void Add(int64_t ns) { us_.push_back(double(ns) / 1000); }
  // Sets the counters; a run with bad replies is marked failed.
  void Report(int bad);

 private:
  benchmark::State& state_;
  std::vector<double> us_;
};

}  // namespace bench
