// Figures of the poll thread itself: cycle times against the limit of the
// simulated line, its allocations and CPU time, and the cycle cost on an
// unpaced line.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/simulator.h"

namespace bench {

constexpr int kTurnaroundUs = 1000;

struct PollRun {
  std::vector<double> cycle_ms;  // from one cycle start to the next
  std::vector<double> stred_ms;  // StredThread() after each cycle
  int good = 0;                  // good tag reads in the measured cycles
  int reads = 0;                 // tag reads in the measured cycles
  double cpu_ms = 0;             // poll thread CPU time in the measured cycles
  double wall_ms = 0;
  uint64_t allocs_first = 0;     // from StartThread to the measured cycles
  uint64_t allocs = 0;           // in the measured cycles
};

// Polls a table of `tags` Float tags, spread over `stations` stations, for
// one cycle, then measures `cycles` more; through a socat pair when
// `via_socat`, else on the simulator's own pty.
PollRun Poll(zsim::Options line, int tags, int period_ms, int cycles,
             int stations = 1, bool via_socat = false);

// What a master waits for in one poll cycle of Float tags after its writes
// return: each read batch's turnaround and reply at 10 bits a byte.
double LimitMs(int baud, int tags, int stations = 1);

// Cycle time of 20, 100 and 200 Float tags at 9600, 38400 and 115200 baud,
// and of 200 spread over 4 and 16 stations at 115200; the poll thread's
// CPU time per batch at 9600 against 115200.
void CycleTimeRows();
// Allocations and CPU time while 200 tags are polled every 500 ms.
void LoadRows();
// One group of 20 Float tags polled back to back on an unpaced socat pair,
// the link libmodbus is measured on, and on the simulator's own pty; the
// first is shown against the libmodbus round trip (median, microseconds)
// when known.
void UnpacedCycleRows(std::optional<double> modbus_us);

}  // namespace bench
