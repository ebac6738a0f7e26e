// The counters and the trace registration behind the diagnostics exports.
#pragma once

#include <atomic>
#include <cstdint>

#include "zentrik/zentrik_diag.h"

namespace zentrik {

constexpr int kDiagStations = 256;

// Updated under LineLock, read without it: each field whole.
struct DiagCounts {
  std::atomic<uint32_t> requests_sent{0};
  std::atomic<uint32_t> verdicts[ZENTRIK_DIAG_VERDICTS] = {};
  std::atomic<uint32_t> retried_attempts{0};
  std::atomic<uint32_t> last_round_trip_us{0};
  std::atomic<uint64_t> round_trip_sum_us{0};  // of the good attempts
  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> bytes_received{0};
  std::atomic<uint32_t> port_lost{0};
  std::atomic<uint32_t> port_reopened{0};
};

extern DiagCounts StationCounts[kDiagStations];
extern DiagCounts LineCounts;
// Set and called under LineLock.
extern ZentrikDiagTraceFn TraceFn;
extern void *TraceContext;
extern const char *const kVerdictNames[ZENTRIK_DIAG_VERDICTS];

// Fills every field but size.
void DiagRead(const DiagCounts &c, ZentrikDiagCounters *out);
void DiagReset(DiagCounts &c);

}  // namespace zentrik
