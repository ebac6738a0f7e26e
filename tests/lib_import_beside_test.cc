// A group import while the poll thread runs: the import takes the line one
// request at a time and the polled station keeps its pace.
#include <atomic>
#include <string>
#include <thread>

#include "support.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"

namespace {

using namespace std::chrono_literals;

zsim::StationDef Numbered(uint8_t addr, int tags) {
  zsim::StationDef def{addr, {}};
  for (int i = 0; i < tags; ++i)
    def.tags.push_back({"T" + std::to_string(i), zsim::Type::Integer,
                        uint16_t(0x0100 + 2 * i), uint32_t(i)});
  return def;
}

// When each read batch to the polled station was judged, from the trace.
struct Reads {
  static constexpr int kMax = 4096;
  std::atomic<int> n{0};
  uint64_t at_us[kMax];
};

void ZENTRIK_CALL OnExchange(const ZentrikDiagExchange *x, void *context) {
  auto *r = static_cast<Reads *>(context);
  if (x->station != 3 || x->command != 0xC1) return;
  const int i = r->n.load();
  if (i < Reads::kMax) {
    r->at_us[i] = x->time_us;
    r->n = i + 1;
  }
}

// The station's think time makes the 300 reads of the import last about
// two seconds, far beyond the period.
class ImportBesideTest : public LineTest {
 protected:
  ImportBesideTest() : LineTest({.baud = 0, .turnaround_us = 6000}) {}
};

TEST_F(ImportBesideTest, PolledStationKeepsItsPaceAndTheGroupComesAtOnce) {
  sim.AddStation(FourTypes(3));
  sim.AddStation(Numbered(9, 150));
  Open();
  PatientReads();
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  SetTimeOut(100);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(1) == 1; }));

  static Reads reads;
  ZentrikDiagSetTrace(OnExchange, &reads);
  ASSERT_EQ(Conf_Kon(9), 1);
  std::atomic<int32_t> result{-1};
  std::thread import([&] { result = New_Grop(9); });
  // Meanwhile the polled value changes on the station and arrives.
  std::this_thread::sleep_for(300ms);
  sim.Poke(3, 0x0102, 2, 4321);
  bool seen_new = false, half_group = false;
  while (result == -1) {
    seen_new = seen_new || (ValTegInteger(1) == 4321 && ValTegBad(1) == 1);
    half_group = half_group || (GetAllGropTeg() != 1 && result == -1);
    std::this_thread::sleep_for(1ms);
  }
  const auto reads_during = reads.n.load();
  import.join();
  ZentrikDiagSetTrace(nullptr, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(seen_new) << "the polled value went on during the import";
  EXPECT_FALSE(half_group) << "the group appears only once complete";
  EXPECT_EQ(GetAllGropTeg(), 2);
  EXPECT_EQ(GetAllSizeTeg(), 154);

  ASSERT_GE(reads_during, 2);
  uint64_t longest = 0;
  for (int i = 1; i < reads_during; ++i)
    longest = std::max(longest, reads.at_us[i] - reads.at_us[i - 1]);
  const uint64_t span = reads.at_us[reads_during - 1] - reads.at_us[0];
  std::printf("%d reads of the polled station in %.0f ms of import, longest "
              "gap %.0f ms\n",
              reads_during, double(span) / 1e3, double(longest) / 1e3);
  EXPECT_GT(span, 1000000u) << "the import lasted as long as planned";
  EXPECT_LT(longest, 600000u) << "no wait beyond the period and a few reads";

  // The new group is polled with the rest.
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(153) == 1; }));
  EXPECT_EQ(ValTegInteger(153), 149);
  EXPECT_EQ(ValTegInteger(1), 4321);
}

}  // namespace
