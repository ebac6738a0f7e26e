/*
 * Measures how often tags read good while the simulator applies a fault rule to three stations.
 * For each rule the library's poll thread cycles over the line while the main thread samples every
 * tag, and a trace callback counts reads and missing replies. The share of good samples must come
 * within 1.5 points of the ideal those counts give.
 */
#include "noisy_bench.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "child.h"
#include "clock.h"
#include "platform.h"
#include "table.h"
#include "tag_table.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"
#include "zentrik/zentrik_poll.h"

namespace bench {
namespace {

constexpr int kTags = 120;  // three stations of 40 Floats
constexpr int kStations = 3;
constexpr int kSeconds = 20;

// Reads of 20 tags that went out, and those that got no reply: each of
// those costs its tags one cycle, which is the ideal.
std::atomic<uint32_t> reads{0}, unanswered{0};

void ZENTRIK_CALL Count(const ZentrikDiagExchange *e, void *) {
  // A request takes 12 bytes plus 3 per tag, so 72 bytes is a full batch of 20. Retries are
  // skipped, so a read counts once however often it is repeated.
  if (e->command != 0xC1 || e->request_len != 12 + 60 || e->attempt != 1) return;
  ++reads;
  if (e->verdict == ZENTRIK_DIAG_NO_REPLY) ++unanswered;
}

void NoisyRow(const char *rule) {
  std::vector<zsim::StationDef> stations = FloatStations(kTags, kStations);
  for (auto &s : stations) s.faults.push_back(zsim::ParseFault(rule));
  Child sim = SimChild({.baud = 115200, .turnaround_us = 1000}, stations);
  setenv("ZENTRIK_COM1", sim.Line().c_str(), 1);
  if (Ini_COM(1, 115200) != 1)
    throw std::runtime_error(Fmt("Ini_COM failed, ErrorCode %d", ErrorCode()));
  FillTable(kTags, kStations);
  SetTimeOut(100);
  StartThread(0);
  // Lets the first cycles fill the table, so tags not yet read do not lower the share.
  usleep(500'000);
  reads = unanswered = 0;
  ZentrikDiagSetTrace(Count, nullptr);
  uint64_t samples = 0, good = 0;
  const int64_t end = NowNs() + int64_t(kSeconds) * 1'000'000'000;
  while (NowNs() < end) {
    // At most 400 passes fit in 20 seconds, about 48,000 samples.
    for (int t = 0; t < kTags; ++t) good += ZentrikTegLive(t, nullptr) == 1;
    samples += kTags;
    usleep(50'000);
  }
  ZentrikDiagSetTrace(nullptr, nullptr);
  StopThread();
  // The poll thread must have ended before the port it uses is closed.
  zentrik::plat::ThreadJoin();
  Exit_COM();
  const double share = double(good) / double(samples);
  // With 600 reads and 6 unanswered the ideal is 0.99, and a share of 0.975 passes.
  const double ideal = reads ? 1 - double(unanswered) / double(reads) : 0;
  PrintRow({"tags good on a noisy line", Fmt("%s, 3 x 40 Float @115200, 100 ms", rule),
            Fmt("%.1f %%", 100 * share),
            Fmt(">= %.1f %% (ideal %.1f %% - 1.5)", 100 * ideal - 1.5, 100 * ideal),
            share >= ideal - 0.015 ? "ok" : "UNDER"});
}

}  // namespace

void NoisyRows() {
  for (const char *rule : {"drop@chance=0.01", "drop@chance=0.03", "flip=1@chance=0.02"})
    NoisyRow(rule);
}

}  // namespace bench
