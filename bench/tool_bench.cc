/*
 * Times whole runs of the zentrik program, a scan and a read, against a simulator in a child
 * process. Each row starts its child, runs the program several times over the child's line, checks
 * the output and prints the median beside a bound worked out from line timing. The child must
 * report its line before the program can be given a device. A failed run throws, so no row is
 * printed from it.
 */
#include "tool_bench.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "poll_bench.h"
#include "table.h"
#include "tag_table.h"
#include "../tests/temp_dir.h"
#include "../tests/tool_run.h"

namespace bench {
namespace {

constexpr int kBaud = 115200;
constexpr int kRuns = 5;

// Bytes at 10 bits each, in milliseconds.
double WireMs(int bytes) { return bytes * 10 * 1000.0 / kBaud; }

// The line's name is written only after Start, so whoever reads it gets a simulator already
// started.
Child Stations(const std::vector<zsim::StationDef>& defs) {
  return Child([&](int ready) {
    zsim::Simulator sim({.baud = kBaud, .turnaround_us = kTurnaroundUs});
    for (const auto& d : defs) sim.AddStation(d);
    sim.Start();
    const std::string line = sim.SlavePath() + "\n";
    if (write(ready, line.data(), line.size()) != ssize_t(line.size()))
      throw std::runtime_error("cannot report the simulator's line");
    // The simulator is a local of this lambda: returning would destroy it while the program still
    // uses the line.
    for (;;) pause();
  });
}

struct Timed {
  std::vector<double> ms;
  ToolRun last;
};

// The steady clock brackets the whole call, so process start and exit count too. The last run's
// output is kept for the caller to check; `args` must end with the command, which the error
// message names.
Timed TimeRuns(const std::vector<std::string>& args, const std::string& dir) {
  Timed t;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    t.last = RunProgram(ZENTRIK_TOOL, args, dir);
    t.ms.push_back(std::chrono::duration<double, std::milli>(
                       std::chrono::steady_clock::now() - start)
                       .count());
    if (t.last.status != 0)
      throw std::runtime_error("zentrik " + args.back() + " failed: " +
                               t.last.err);
  }
  return t;
}

// The ratio is to the bound, not the median: 95 ms against 100 ms gives "0.950x ok".
std::string Verdict(double median, double bound) {
  return Fmt("%.3fx %s", median / bound, median <= bound ? "ok" : "OVER");
}

void ScanRow() {
  Child sim = Stations({{5, {{"A", zsim::Type::Integer, 0x100, 1}}},
                        {40, {{"B", zsim::Type::Integer, 0x100, 2}}}});
  TempDir dir;
  const Timed t = TimeRuns({"--device", sim.Line(), "--baud", "115200",
                            "--project", dir.path(), "--format", "csv", "scan"},
                           dir.path());
  if (t.last.out != "station,tags\n5,1\n40,1\n")
    throw std::runtime_error("zentrik scan found: " + t.last.out);
  // A silent ping waits out its read time-out: 11 bytes x 1 ms + 15 ms. An
  // answer costs the ping and the configuration query on the wire, each
  // with one turnaround.
  const double silent = 62 * (11 + 15);
  // On the wire alone this is 2 x (1.91 + 4.34) = 12.5 ms; the 62 silent addresses cost 62 x 26 =
  // 1612 ms.
  const double answers =
      2 * (WireMs(11 + 11) + WireMs(11 + 39) + 2 * kTurnaroundUs / 1000.0);
  const double limit = silent + answers;
  const double median = Percentile(t.ms, 50);
  PrintRow({"zentrik scan, whole run", "1..64, 2 stations @115200",
            Fmt("%.0f ms median, %.0f ms max of %d", median,
                Percentile(t.ms, 100), kRuns),
            Fmt("<= %.0f ms (1.05 x %.0f+%.1f)", 1.05 * limit, silent, answers),
            Verdict(median, 1.05 * limit)});
}

void ReadRow() {
  Child sim = Stations({FloatStation(200)});
  TempDir dir;
  const std::vector<std::string> line = {"--device", sim.Line(), "--baud",
                                         "115200", "--project", dir.path()};
  std::vector<std::string> import = line;
  import.insert(import.end(), {"import", std::to_string(kStation)});
  // Imported once and untimed, into the project directory that the timed reads share.
  const ToolRun imported = RunProgram(ZENTRIK_TOOL, import, dir.path());
  if (imported.status != 0)
    throw std::runtime_error("zentrik import failed: " + imported.err);

  std::vector<std::string> read = line;
  read.insert(read.end(), {"--format", "csv", "read"});
  const Timed t = TimeRuns(read, dir.path());
  // Only the last run's rows are counted. A missing row counts as bad, and any bad one replaces
  // the timing verdict.
  int good = 0;
  for (const std::string& l : Lines(t.last.out))
    good += l.find(",true,") != std::string::npos;
  const double cycle = LimitMs(kBaud, 200);
  const double bound = cycle + 50;
  const double median = Percentile(t.ms, 50);
  PrintRow({"zentrik read, whole run", "200 Float @115200, turnaround 1 ms",
            Fmt("%.1f ms median, %.1f ms max of %d", median,
                Percentile(t.ms, 100), kRuns),
            Fmt("<= %.1f ms (cycle %.1f + 50)", bound, cycle),
            good == 200 ? Verdict(median, bound)
                        : Fmt("%d of 200 reads bad", 200 - good)});
}

}  // namespace

void ToolRows() {
  ScanRow();
  ReadRow();
}

}  // namespace bench
