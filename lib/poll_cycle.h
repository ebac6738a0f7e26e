// The end of each poll cycle, told to the clients that wait for it or
// registered a function for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "zentrik/zentrik_poll.h"

namespace zentrik {

extern std::atomic<uint32_t> Cycles;
extern std::atomic<uint64_t> CycleEndUs;

// On the poll thread: a cycle ended; raises the count, wakes the waiters
// and calls the registered function.
void CycleEnded();
// On the poll thread as it ends: wakes the waiters.
void PollEnded();

bool WaitCycle(uint32_t after, int32_t timeout_ms);
void SetCycleFn(ZentrikPollCycleFn fn, void *context);

}  // namespace zentrik
