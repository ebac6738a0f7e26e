#include "diag_bench.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "clock.h"
#include "diag.h"
#include "frame.h"
#include "poll_bench.h"
#include "table.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"

namespace bench {
namespace {

// What a client's trace does at least: keep the bytes. It allocates
// nothing, so the allocation count stays the library's.
uint8_t kept[1024];

void ZENTRIK_CALL Keep(const ZentrikDiagExchange *x, void *) {
  std::memcpy(kept, x->request, std::min<uint32_t>(x->request_len, 512));
  std::memcpy(kept + 512, x->reply, std::min<uint32_t>(x->reply_len, 512));
}

// Nanoseconds the diagnostics take per attempt: a 20-Float read request
// (72 bytes) and its reply (92 bytes), as a batch leaves them.
double AttemptNs() {
  constexpr int kCalls = 200'000;
  zentrik::TxFrame[6] = 1;
  zentrik::ByteCount = 92;
  std::vector<double> ns;
  for (int round = 0; round < 5; ++round) {
    const int64_t start = NowNs();
    for (int i = 0; i < kCalls; ++i) {
      zentrik::DiagSent(72);
      zentrik::DiagAttempt(zentrik::Verdict::Good, false);
    }
    ns.push_back(double(NowNs() - start) / kCalls);
  }
  ZentrikDiagResetCounters();
  return Percentile(ns, 50);
}

// Wire time of the shortest batch, one Float at 115200 baud with a 1 ms
// turnaround: the diagnostics' cost is weighed against it.
constexpr double kShortestBatchNs = (15 + 16) * 10 * 1e9 / 115200 + 1e6;

void AttemptRow(const char *what, double ns) {
  const double share = ns / kShortestBatchNs;
  PrintRow({"diagnostics, per attempt", what, Fmt("%.0f ns", ns),
            "<= 2% of a 1-Float batch",
            Fmt("%.4f%% %s", 100 * share, share <= 0.02 ? "ok" : "OVER")});
}

void CycleRow(const char *what, int baud, int tags, int cycles) {
  const PollRun run =
      Poll({.baud = baud, .turnaround_us = kTurnaroundUs}, tags, 0, cycles);
  const double limit = LimitMs(baud, tags);
  const double median = Percentile(run.cycle_ms, 50);
  const double ratio = median / limit;
  std::string verdict = Fmt("%.3fx %s", ratio, ratio <= 1.02 ? "ok" : "OVER");
  if (run.good != run.reads)
    verdict = Fmt("%d of %d reads bad", run.reads - run.good, run.reads);
  if (run.allocs != 0)
    verdict += Fmt(", %llu allocations", (unsigned long long)run.allocs);
  PrintRow(
      {what, Fmt("%d Float @%d, turnaround 1 ms", tags, baud),
       Fmt("%.1f/%.1f ms (median/min)", median, Percentile(run.cycle_ms, 0)),
       Fmt("<= %.1f ms (1.02 x %.1f)", 1.02 * limit, limit), verdict});
}

}  // namespace

void DiagRows() {
  AttemptRow("counters", AttemptNs());
  ZentrikDiagSetTrace(Keep, nullptr);
  AttemptRow("counters and a trace callback", AttemptNs());
  // The cycle time rows above run with the counters; these add a trace.
  CycleRow("cycle, trace callback", 38400, 200, 6);
  CycleRow("cycle, trace callback", 115200, 200, 8);
  ZentrikDiagSetTrace(nullptr, nullptr);
}

}  // namespace bench
