// Zentrik's side of the round-trip comparison.
#include <stdlib.h>

#include <optional>

#include "child.h"
#include "clock.h"
#include "poll_engine.h"
#include "rtt.h"
#include "tag_table.h"
#include "table.h"
#include "zentrik/zentrik.h"

namespace bench {

void ZentrikRead20(benchmark::State& state, bool via_socat) {
  constexpr int kTags = 20;
  // Declared before the child, so that the pair is destroyed after the simulator using it.
  std::optional<SocatPair> pair;
  if (via_socat) pair.emplace();
  const zsim::Options unpaced{.baud = 0, .turnaround_us = 0};
  Child sim = SimChild(unpaced, FloatStation(kTags), via_socat ? pair->B() : "");
  // Ini_COM takes COM1's device from this variable, so it has to be set first.
  setenv("ZENTRIK_COM1", via_socat ? pair->A().c_str() : sim.Line().c_str(), 1);
  if (Ini_COM(1, 115200) != 1) {
    state.SkipWithError(Fmt("Ini_COM failed, ErrorCode %d", ErrorCode()).c_str());
    return;
  }
  FillTable(kTags);
  auto read_batch = [] {
    for (int t = 0; t < kTags; ++t) zentrik::AddReadEntry(t);
    zentrik::SendReadBatch();
  };
  read_batch();  // one untimed read first, as on the libmodbus side
  // Without this check, a silent line would have its time-outs measured as round trips.
  if (GoodTags(kTags) != kTags) {
    Exit_COM();
    state.SkipWithError("the simulator does not answer");
    return;
  }
  RoundTrips trips(state);
  int bad = 0;
  for (auto _ : state) {
    const int64_t start = NowNs();
    read_batch();
    trips.Add(NowNs() - start);
    // Counts batches, not tags, and is checked after the clock is read so as not to lengthen the
    // trip.
    bad += GoodTags(kTags) != kTags;
  }
  Exit_COM();
  trips.Report(bad);
}

}  // namespace bench
