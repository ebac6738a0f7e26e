#include "poll_cycle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "diag.h"
#include "poll_engine.h"

namespace zentrik {

std::atomic<uint32_t> Cycles{0};
std::atomic<uint64_t> CycleEndUs{0};

namespace {

// Guards nothing but the waits, so that a waiter never misses a wake-up.
std::mutex WaitLock;
// Never destroyed: a client may end its process while the poll thread still
// signals the end of a cycle. Built in the library's own memory, so that an
// unloaded library leaves nothing behind.
alignas(std::condition_variable) unsigned char wake_storage[sizeof(std::condition_variable)];
std::condition_variable &CycleWake = *new (wake_storage) std::condition_variable;
// Held while the registered function runs, so that a new registration
// waits for the old function to return.
std::mutex FnLock;
ZentrikPollCycleFn CycleFn = nullptr;
void *CycleContext = nullptr;

void WakeWaiters() {
  { std::lock_guard lock(WaitLock); }
  CycleWake.notify_all();
}

}  // namespace

void CycleEnded() {
  CycleEndUs = NowUs();
  const uint32_t n = ++Cycles;
  WakeWaiters();
  std::lock_guard fn(FnLock);
  if (CycleFn != nullptr) CycleFn(n, CycleContext);
}

void PollEnded() { WakeWaiters(); }

bool WaitCycle(uint32_t after, int32_t timeout_ms) {
  std::unique_lock lock(WaitLock);
  auto ended = [after] { return Cycles != after || ThreadRun != 1; };
  if (timeout_ms < 0)
    CycleWake.wait(lock, ended);
  else
    CycleWake.wait_for(lock, std::chrono::milliseconds(timeout_ms), ended);
  return Cycles != after;
}

void SetCycleFn(ZentrikPollCycleFn fn, void *context) {
  std::lock_guard lock(FnLock);
  CycleFn = fn;
  CycleContext = context;
}

}  // namespace zentrik
