// The floor under the poll thread's CPU: a minimal master that sends a
// cycle's requests over a pty to the simulator and, knowing each reply's
// length and the stations' turnaround, sleeps once through each reply
// before it reads it. No library, no checks, no tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child.h"

namespace bench {

struct FloorExchange {
  std::vector<uint8_t> request;
  size_t reply_size;
};

// A child process sending `cycle` over and over, back to back, on the
// line at `path` until it is ended.
Child LineFloor(const std::string& path, const std::vector<FloorExchange>& cycle, int baud,
                int turnaround_us);

}  // namespace bench
