// The writes a project file left queued. Loading the project queues them
// again, and the poll thread would send them with its first cycle; a tool
// sends only what its run was asked to write, unless told to send these.
#pragma once

#include <cstdint>
#include <vector>

namespace ztool {

struct QueuedWrite {
  int teg;
  uint32_t bits;  // all 32 bits, as WriteValue holds them
};

// Withdraws every write queued in the library's tables and returns them in
// tag order. Called after the project is loaded and before anything polls.
std::vector<QueuedWrite> WithdrawQueued();
// Queues the writes again, their bits unchanged.
void Requeue(const std::vector<QueuedWrite> &writes);

}  // namespace ztool
