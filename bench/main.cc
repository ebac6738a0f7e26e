// zentrik_bench: the library's speed, memory and CPU figures in one table.
// Google Benchmark flags (e.g. --benchmark_out=FILE) apply to the round
// trips.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "alloc_count.h"
#include "modbus_bench.h"
#include "mqtt_bench.h"
#include "noisy_bench.h"
#include "diag_bench.h"
#include "poll_bench.h"
#include "quiet_bench.h"
#include "rtt.h"
#include "table.h"
#include "tool_bench.h"

int main(int argc, char** argv) {
  // Interleaved by default; a later flag on the command line overrides it.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  if (!bench::CountAllocations()) {
    std::fprintf(stderr, "zentrik_bench: the allocation counter misses calls\n");
    return 1;
  }
  try {
    bench::PrintHeader();
    bench::CycleTimeRows();
    bench::LoadRows();
    bench::DiagRows();
    bench::QuietRows();
    bench::NoisyRows();
    bench::UnpacedCycleRows(bench::RoundTripRows());
    bench::ToolRows();
    bench::MqttRows();
    bench::ModbusRows();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zentrik_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
