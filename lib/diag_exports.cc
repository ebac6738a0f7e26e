// The exported diagnostics interface.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "diag_state.h"
#include "serial.h"
#include "zentrik/zentrik_diag.h"

using namespace zentrik;

// The same layout for every compiler of a platform: no padding anywhere.
static_assert(sizeof(ZentrikDiagCounters) == 80);
static_assert(offsetof(ZentrikDiagCounters, bytes_sent) == 56);
static_assert(offsetof(ZentrikDiagExchange, request) == 24);
// The two pointers make the size 40 bytes on a 32-bit platform and 48 on a 64-bit one.
static_assert(sizeof(ZentrikDiagExchange) == 32 + 2 * sizeof(void *));

extern "C" {

int32_t ZENTRIK_CALL ZentrikDiagGetCounters(int32_t station,
                                            ZentrikDiagCounters *c) {
  // The least size matters below: under 4, the subtraction of the size field would wrap to a huge
  // copy length.
  if (c == nullptr || c->size < sizeof c->size) return 0;
  if (station != ZENTRIK_DIAG_LINE && (station < 0 || station >= kDiagStations))
    return 0;
  ZentrikDiagCounters all{};
  DiagRead(station == ZENTRIK_DIAG_LINE ? LineCounts : StationCounts[station],
           &all);
  // A caller built against an older, shorter record gets its part.
  const size_t n = std::min<size_t>(c->size, sizeof all);
  // Both sides skip the size field. A size of 16 copies 12 bytes, up to no_reply; a size of 100 is
  // cut to 80, and the caller's last 20 bytes stay as they were.
  std::memcpy(reinterpret_cast<char *>(c) + sizeof c->size,
              reinterpret_cast<const char *>(&all) + sizeof all.size,
              n - sizeof c->size);
  return 1;
}

// Takes no lock, so a trace function, which runs with LineLock held, can call it.
int32_t ZENTRIK_CALL ZentrikDiagResetCounters(void) {
  for (DiagCounts &c : StationCounts) DiagReset(c);
  DiagReset(LineCounts);
  return 1;
}

int32_t ZENTRIK_CALL ZentrikDiagSetTrace(ZentrikDiagTraceFn fn, void *context) {
  // The trace function runs under this lock, so getting it means the former one has returned. It
  // also keeps fn and its context a matching pair.
  std::lock_guard line(LineLock);
  TraceFn = fn;
  TraceContext = context;
  return 1;
}

const char *ZENTRIK_CALL ZentrikDiagVerdictName(int32_t verdict) {
  if (verdict < 0 || verdict >= ZENTRIK_DIAG_VERDICTS) return "";
  return kVerdictNames[verdict];
}

}  // extern "C"
