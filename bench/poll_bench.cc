#include "poll_bench.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "child.h"
#include "clock.h"
#include "platform.h"
#include "sim/line.h"
#include "poll_probe.h"
#include "tag_table.h"
#include "table.h"
#include "zentrik/zentrik.h"

namespace bench {
namespace {

double CpuMs(pthread_t thread) {
  clockid_t clock;
  timespec ts;
  if (pthread_getcpuclockid(thread, &clock) != 0 ||
      clock_gettime(clock, &ts) != 0)
    throw std::runtime_error("cannot read the poll thread's CPU clock");
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The allocation count and the CPU clock are the poll thread's only while
// it is the one thread besides main.
void CheckAlone() {
  namespace fs = std::filesystem;
  const auto tasks = fs::directory_iterator("/proc/self/task");
  if (std::distance(fs::begin(tasks), fs::end(tasks)) != 2)
    throw std::runtime_error("threads other than main and the poll thread");
}

void WaitForMarks(int n) {
  const int64_t deadline = NowNs() + 120'000'000'000;
  while (Marks() < n) {
    if (NowNs() > deadline) throw std::runtime_error("the poll thread stalled");
    usleep(1000);
  }
}

}  // namespace

PollRun Poll(zsim::Options line, int tags, int period_ms, int cycles,
             int stations, bool via_socat) {
  std::optional<SocatPair> pair;
  if (via_socat) pair.emplace();
  Child sim = SimChild(line, FloatStations(tags, stations),
                       via_socat ? pair->B() : "");
  setenv("ZENTRIK_COM1", via_socat ? pair->A().c_str() : sim.Line().c_str(), 1);
  // An unpaced pty has no speed of its own; any valid rate opens it.
  if (Ini_COM(1, line.baud > 0 ? line.baud : 115200) != 1)
    throw std::runtime_error(Fmt("Ini_COM failed, ErrorCode %d", ErrorCode()));
  FillTable(tags, stations);
  ProbeStart(tags);
  SetTimeOut(period_ms);
  const uint64_t allocs0 = Allocations();
  StartThread(0);

  PollRun run;
  WaitForMarks(2);
  CheckAlone();
  const uint64_t allocs1 = Allocations();
  const double cpu1 = CpuMs(Poller());
  const int64_t wall1 = NowNs();
  WaitForMarks(cycles + 2);
  run.allocs = Allocations() - allocs1;
  run.cpu_ms = CpuMs(Poller()) - cpu1;
  run.wall_ms = double(NowNs() - wall1) / 1e6;
  run.allocs_first = allocs1 - allocs0;

  StopThread();
  zentrik::plat::ThreadJoin();
  ProbeStop();
  Exit_COM();

  for (int i = 1; i <= cycles; ++i) {
    run.cycle_ms.push_back(double(Mark(i + 1).ns - Mark(i).ns) / 1e6);
    run.stred_ms.push_back(Mark(i + 1).stred);
    run.good += Mark(i + 1).good;
    run.reads += tags;
  }
  return run;
}

namespace {

// Wire times of one poll cycle's read batches at 10 bits a byte: the
// requests (3 bytes a tag) and the replies (4 bytes a Float).
struct Wire {
  double request_ms = 0;
  double reply_ms = 0;
  int batches = 0;
};

Wire WireMs(int baud, int tags, int stations) {
  Wire w;
  const std::vector<int> starts = GroupStarts(tags, stations);
  for (int s = 0; s < stations; ++s) {
    for (int left = starts[s + 1] - starts[s]; left > 0; left -= 20) {
      const int k = std::min(left, 20);
      w.request_ms += (3 * k + 12) * 10 * 1000.0 / baud;
      w.reply_ms += (4 * k + 12) * 10 * 1000.0 / baud;
      ++w.batches;
    }
  }
  return w;
}

// What a master on a real line waits for after each write returns: the
// turnaround and the reply. The request's wire time is spent inside the
// write on a real port and not at all on the simulator's pty.
double LimitMs(const Wire& w) {
  return w.reply_ms + w.batches * kTurnaroundUs / 1000.0;
}

// The whole cycle on a real line with the given turnaround: requests,
// turnarounds and replies, none of the library's own time.
double LineMs(const Wire& w, double turnaround_ms) {
  return w.request_ms + w.reply_ms + w.batches * turnaround_ms;
}

}  // namespace

double LimitMs(int baud, int tags, int stations) {
  return LimitMs(WireMs(baud, tags, stations));
}

namespace {

std::string BadShare(const PollRun& run) {
  return Fmt("%d of %d reads bad", run.reads - run.good, run.reads);
}

std::string CpuShare(const PollRun& run) {
  return Fmt("%.2f%% (%.1f ms in %.1f s)", 100 * run.cpu_ms / run.wall_ms,
             run.cpu_ms, run.wall_ms / 1000);
}

// One cycle time row; returns the run for the CPU figures.
PollRun CycleRow(int baud, int tags, int stations) {
  const Wire wire = WireMs(baud, tags, stations);
  const double limit = LimitMs(wire);
  // About two seconds of cycles, so that a burst of load on the machine
  // moves the median little.
  const int cycles = std::max(baud == 9600 ? 4 : 8, int(2000 / limit));
  const PollRun run = Poll({.baud = baud, .turnaround_us = kTurnaroundUs},
                           tags, 0, cycles, stations);
  const double median = Percentile(run.cycle_ms, 50);
  const double ratio = median / limit;
  std::string verdict = Fmt("%.3fx %s", ratio, ratio <= 1.02 ? "ok" : "OVER");
  if (run.good != run.reads) verdict = BadShare(run);
  const std::string setup =
      stations == 1 ? Fmt("%d Float @%d, turnaround 1 ms", tags, baud)
                    : Fmt("%d Float @%d, %d stations", tags, baud, stations);
  PrintRow({"cycle time, wall|Stred", setup,
            Fmt("%.1f/%.1f | %.0f/%.0f ms (median/min)", median,
                Percentile(run.cycle_ms, 0), Percentile(run.stred_ms, 50),
                Percentile(run.stred_ms, 0)),
            Fmt("<= %.1f (1.02 x %.1f); line %.1f/%.1f", 1.02 * limit, limit,
                LineMs(wire, 1), LineMs(wire, 3)),
            verdict});
  return run;
}

double CpuPerBatchUs(const PollRun& run, int baud, int tags) {
  const int batches = WireMs(baud, tags, 1).batches * int(run.cycle_ms.size());
  return run.cpu_ms * 1000 / batches;
}

}  // namespace

void CycleTimeRows() {
  // What the simulator makes up for on each way of a batch; measured as it
  // measures it when it opens its pty.
  std::vector<double> us;
  for (int i = 0; i < 5; ++i) us.push_back(double(zsim::PtyDelayNs()) / 1000);
  PrintRow({"pty hand-over, one way", "write to the reader's wake-up",
            Fmt("%.0f us median, %.0f..%.0f us (of 5)", Percentile(us, 50),
                Percentile(us, 0), Percentile(us, 100)),
            "-", "the simulator takes it out"});
  double slow_us = 0, fast_us = 0;
  for (int baud : {9600, 38400, 115200}) {
    for (int tags : {20, 100, 200}) {
      const PollRun run = CycleRow(baud, tags, 1);
      if (tags != 200) continue;
      if (baud == 9600) slow_us = CpuPerBatchUs(run, baud, tags);
      if (baud == 115200) fast_us = CpuPerBatchUs(run, baud, tags);
    }
  }
  for (int stations : {4, 16}) CycleRow(115200, 200, stations);
  // While a reply is on the wire the thread sleeps through it, so a slow
  // line costs no more wake-ups than a fast one.
  const double ratio = slow_us / fast_us;
  PrintRow({"poll thread CPU/batch", "200 Float @9600 against @115200",
            Fmt("%.0f us against %.0f us", slow_us, fast_us),
            "<= 2 x the cost at 115200",
            Fmt("%.2fx %s", ratio, ratio <= 2 ? "ok" : "OVER")});
}

void LoadRows() {
  constexpr int kCycles = 20;
  const PollRun run =
      Poll({.baud = 115200, .turnaround_us = kTurnaroundUs}, 200, 500, kCycles);
  const std::string setup = "200 Float @115200, period 500 ms";
  const std::string bad = run.good == run.reads ? "" : ", " + BadShare(run);
  PrintRow({"poll allocations", "StartThread to 2nd cycle",
            Fmt("%llu", (unsigned long long)run.allocs_first), "0",
            run.allocs_first == 0 ? "ok" : "ALLOCATES"});
  PrintRow({"poll allocations", setup,
            Fmt("%llu in %d cycles", (unsigned long long)run.allocs, kCycles),
            "0", (run.allocs == 0 ? "ok" : "ALLOCATES") + bad});
  const bool under = run.cpu_ms < run.wall_ms / 100;
  PrintRow({"poll thread CPU", setup, CpuShare(run), "< 1% of one core",
            (under ? "ok" : "OVER") + bad});
  // The same load with each reply arriving at once, not byte by byte,
  // tells the cost of the transactions from the cost of waiting for bytes.
  const PollRun whole =
      Poll({.baud = 0, .turnaround_us = kTurnaroundUs}, 200, 500, kCycles);
  PrintRow({"poll thread CPU", "same, each reply in one piece", CpuShare(whole),
            "-", whole.good == whole.reads ? "" : BadShare(whole)});
}

void UnpacedCycleRows(std::optional<double> modbus_us) {
  for (bool via_socat : {true, false}) {
    const PollRun run =
        Poll({.baud = 0, .turnaround_us = 0}, 20, 0, 2000, 1, via_socat);
    std::vector<double> us;
    for (double ms : run.cycle_ms) us.push_back(ms * 1000);
    const double median = Percentile(us, 50);
    // libmodbus runs on a socat pair only, and its round trips interleaved
    // with the transaction's, not with these cycles: the socat row shows
    // its ratio without being held to it.
    std::string bound = "-", verdict;
    if (modbus_us && via_socat) {
      bound = "- (not interleaved with libmodbus)";
      verdict = Fmt("%.2fx libmodbus", median / *modbus_us);
    }
    if (run.good != run.reads) verdict = BadShare(run);
    PrintRow({"poll cycle, 1 batch",
              via_socat ? "20 Float, poll thread, unpaced socat"
                        : "20 Float, poll thread, unpaced pty",
              Fmt("%.0f us median, %.0f us p90", median, Percentile(us, 90)),
              bound, verdict});
  }
}

}  // namespace bench
