// Figures of the poll thread itself: cycle times against the line's
// physical limit, its allocations and CPU time, and the cycle cost on an
// unpaced line.
#pragma once

#include <optional>

namespace bench {

constexpr int kTurnaroundUs = 1000;

// Wire time of the read requests (3 bytes a tag) and replies (4 bytes a
// Float) at 10 bits a byte, plus one turnaround per batch.
double LimitMs(int baud, int tags);

// Cycle time of 20, 100 and 200 Float tags at 9600, 38400 and 115200 baud.
void CycleTimeRows();
// Allocations and CPU time while 200 tags are polled every 500 ms.
void LoadRows();
// One group of 20 Float tags polled back to back on an unpaced pty; the
// bound is the libmodbus round trip (median, microseconds) when known.
void UnpacedCycleRow(std::optional<double> modbus_us);

}  // namespace bench
