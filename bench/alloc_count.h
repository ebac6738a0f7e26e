// Counts heap allocations made by threads other than the main thread.
// The benchmark process has no other thread than main and the library's
// poll thread (simulators and peers run in child processes), so the count
// is the poll thread's.
#pragma once

#include <cstdint>

namespace bench {

// Starts counting; called on the main thread, which is never counted.
// False when the counter misses an allocation made on another thread.
bool CountAllocations();
uint64_t Allocations();

}  // namespace bench
