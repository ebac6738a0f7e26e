#include "quiet_bench.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "child.h"
#include "clock.h"
#include "platform.h"
#include "serial.h"
#include "table.h"
#include "tag_table.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace bench {
namespace {

constexpr int kScan = 64;
constexpr uint8_t kEmptyFrom = 65;  // addresses 65..128 hold no station

// Read time of a count of bytes with the port's timeouts.
double ReadMs(int count) {
  return count * zentrik::kLineTimeouts.read_multiplier +
         zentrik::kLineTimeouts.read_constant;
}

double Ms(int64_t ns) { return double(ns) / 1e6; }

void ScanRow() {
  // Each silent ping alone, after a good one, is what a ping costs on a
  // quiet line; the scan asks the 64 empty addresses back to back.
  double alone = 0;
  for (int a = 0; a < kScan; ++a) {
    OK_Noy_Kon(kStation);
    const int64_t t0 = NowNs();
    OK_Noy_Kon(kEmptyFrom + a);
    alone += Ms(NowNs() - t0);
  }
  OK_Noy_Kon(kStation);
  const int64_t t0 = NowNs();
  for (int a = 0; a < kScan; ++a) OK_Noy_Kon(kEmptyFrom + a);
  const double scan = Ms(NowNs() - t0);
  const double ratio = scan / alone;
  PrintRow({"scan of 64 empty addresses", "pings @115200",
            Fmt("%.0f ms", scan),
            Fmt("<= %.0f ms (1.05 x 64 silent pings, %.0f)", 1.05 * alone, alone),
            Fmt("%.3fx %s", ratio, ratio <= 1.05 ? "ok" : "OVER")});
}

void QueryRow() {
  // Three silent attempts of the same request, back to back.
  const int64_t t0 = NowNs();
  Conf_Kon(kEmptyFrom);
  const double took = Ms(NowNs() - t0);
  const double want = 3 * ReadMs(39);
  PrintRow({"Conf_Kon of a silent station", "3 attempts, back to back",
            Fmt("%.0f ms", took), Fmt("~ %.0f ms (3 x %.0f)", want, ReadMs(39)),
            took < 1.1 * want && took > 0.9 * want ? "ok" : "OFF"});
}

// Median work time of the poll cycles over about two seconds.
double CycleMs() {
  std::vector<double> ms;
  SetTimeOut(0);
  StartThread(0);
  usleep(300'000);
  for (int i = 0; i < 40; ++i) {
    usleep(50'000);
    ms.push_back(StredThread());
  }
  StopThread();
  zentrik::plat::ThreadJoin();
  return Percentile(ms, 50);
}

void SilentStationRow() {
  // Group 0 is the station; group 1 a station that never answers, with a
  // write queued that it never acknowledges.
  FillTable(40);
  using namespace zentrik;
  for (int t = 20; t < 40; ++t) TegKon[t] = kEmptyFrom;
  Grop[0].NumTeg = 20;
  Grop[1].Addr = kEmptyFrom;
  Grop[1].FirstTeg = 20;
  Grop[1].NumTeg = 20;
  Grop[1].Aktiv = 0;
  AllGropTeg = 2;
  const double healthy = CycleMs();
  Grop[1].Aktiv = 1;
  WriteTimer(20, 1);
  const double both = CycleMs();
  // Today a silent station waits out one read per transaction.
  const double today = ReadMs(11) + ReadMs(20 * 4 + 12);
  const double cost = both - healthy;
  PrintRow({"silent station in the table", "20 Float, 1 write queued @115200",
            Fmt("+%.0f ms a cycle", cost),
            Fmt("<= %.0f ms (2 x %.0f waited today)", 2 * today, today),
            Fmt("%.2fx %s", cost / today, cost <= 2 * today ? "ok" : "OVER")});
}

}  // namespace

void QuietRows() {
  Child sim = SimChild({.baud = 115200, .turnaround_us = 1000}, FloatStation(20));
  setenv("ZENTRIK_COM1", sim.Line().c_str(), 1);
  if (Ini_COM(1, 115200) != 1)
    throw std::runtime_error(Fmt("Ini_COM failed, ErrorCode %d", ErrorCode()));
  ScanRow();
  QueryRow();
  SilentStationRow();
  Exit_COM();
}

}  // namespace bench
