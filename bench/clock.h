// The one clock every figure is taken with.
#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

// Monotonic nanoseconds.
inline int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace bench
