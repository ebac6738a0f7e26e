// Runs the round-trip benchmarks through Google Benchmark and turns their
// results into rows of the table.
#include "rtt.h"

#include <map>
#include <stdexcept>
#include <string>

#include "table.h"

namespace bench {

RoundTrips::RoundTrips(benchmark::State& state) : state_(state) {
  us_.reserve(size_t(state.max_iterations));
}

void RoundTrips::Report(int bad) {
  state_.counters["p50_us"] = Percentile(us_, 50);
  state_.counters["p90_us"] = Percentile(us_, 90);
  if (bad > 0) state_.SkipWithError(Fmt("%d bad replies", bad).c_str());
}

namespace {

// Repetitions of the benchmarks run interleaved, so that a burst of load
// on the machine does not favour one side.
constexpr int kTrips = 500;
constexpr int kRepetitions = 10;

struct Result {
  double p50 = 0;  // medians over the repetitions
  double p90 = 0;
  double cpu = 0;  // the master's CPU time per trip; the peers are children
  bool measured = false;
  std::string error;
};

// Keeps the results instead of printing Google Benchmark's own report.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Result& r = results[run.run_name.function_name];
      if (run.error_occurred) r.error = run.error_message;
      if (run.error_occurred || run.aggregate_name != "median") continue;
      r.p50 = run.counters.at("p50_us").value;
      r.p90 = run.counters.at("p90_us").value;
      r.cpu = run.GetAdjustedCPUTime();
      r.measured = true;
    }
  }
  std::map<std::string, Result> results;
};

template <class Fn>
void Register(const char* name, Fn fn) {
  benchmark::RegisterBenchmark(name, [fn](benchmark::State& state) {
    try {
      fn(state);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  })
      ->Iterations(kTrips)
      ->Repetitions(kRepetitions)
      ->Unit(benchmark::kMicrosecond);
}

bool Good(const Result& r) { return r.measured && r.error.empty(); }

std::string Measured(const Result& r) {
  if (!r.error.empty()) return "failed: " + r.error;
  if (!r.measured) return "not run";
  return Fmt("%.0f us median, %.0f p90, CPU %.0f us", r.p50, r.p90, r.cpu);
}

}  // namespace

std::optional<double> RoundTripRows() {
  Register("modbus_read40/socat", ModbusRead40);
  Register("zentrik_read20/pty",
           [](benchmark::State& s) { ZentrikRead20(s, false); });
  Register("zentrik_read20/socat",
           [](benchmark::State& s) { ZentrikRead20(s, true); });
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  const Result& modbus = collector.results["modbus_read40/socat"];
  PrintRow({"read round trip", "libmodbus RTU, 40 registers, socat",
            Measured(modbus), "reference", ""});
  const std::string bound =
      Good(modbus) ? Fmt("<= %.0f us (%.2f x libmodbus median)",
                         kParity * modbus.p50, kParity)
                   : "-";
  // Only the socat row is held to libmodbus: the same kind of link. The
  // simulator's own pty saves socat's relay on both ways.
  const struct {
    const char* name;
    const char* setup;
    bool same_link;
  } zentrik[] = {
      {"zentrik_read20/socat", "SendReadBatch, 20 Float, socat", true},
      {"zentrik_read20/pty", "SendReadBatch, 20 Float, sim pty", false},
  };
  for (const auto& z : zentrik) {
    const Result& r = collector.results[z.name];
    std::string verdict;
    if (Good(r) && Good(modbus) && z.same_link)
      verdict = Fmt("%.2fx libmodbus %s", r.p50 / modbus.p50,
                    r.p50 <= kParity * modbus.p50 ? "ok" : "OVER");
    PrintRow({"read round trip", z.setup, Measured(r),
              z.same_link ? bound : "- (no libmodbus on this link)", verdict});
  }
  if (!Good(modbus)) return std::nullopt;
  return modbus.p50;
}

}  // namespace bench
