// A port lost anywhere in a cycle: no value reads as good while it is
// gone, not even those of the stations read before the loss in that cycle.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "poll_engine.h"
#include "support.h"
#include "temp_dir.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"
#include "zentrik/zentrik_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kStations[] = {3, 7, 11, 17};
constexpr int kPerStation = 10;
constexpr int kTags = 4 * kPerStation;

zsim::StationDef Station(uint8_t addr) {
  zsim::StationDef def{addr, {}};
  for (int i = 0; i < kPerStation; ++i)
    def.tags.push_back({"T" + std::to_string(i), zsim::Type::Timer,
                        uint16_t(0x100 + 4 * i), uint32_t(addr * 100 + i)});
  return def;
}

bool AnyGood() {
  for (int t = 0; t < kTags; ++t)
    if (ValTegBad(t) == 1 || ZentrikTegLive(t, nullptr) == 1) return true;
  return false;
}

bool AllGood() {
  for (int t = 0; t < kTags; ++t)
    if (ZentrikTegLive(t, nullptr) != 1) return false;
  return true;
}

// The library opens COM1 through a link, which follows the simulator's
// line when it comes back, as an adapter's stable name does.
class LostValuesTest : public ::testing::TestWithParam<int> {
 protected:
  LostValuesTest() : sim({.baud = GetParam(), .turnaround_us = 1000}) {
    link_ = dir_.File("com1");
    Relink();
    setenv("ZENTRIK_COM1", link_.c_str(), 1);
    sim.Start();
  }
  ~LostValuesTest() override {
    zentrik::StopPollAndWait();
    Exit_COM();
  }
  void Relink() {
    const std::string tmp = link_ + ".new";
    std::filesystem::remove(tmp);
    std::filesystem::create_symlink(sim.SlavePath(), tmp);
    std::filesystem::rename(tmp, link_);
  }

  TempDir dir_;
  std::string link_;
  zsim::Simulator sim;
};

TEST_P(LostValuesTest, NoValueIsGoodWhileThePortIsLost) {
  for (uint8_t s : kStations) sim.AddStation(Station(s));
  ASSERT_EQ(Ini_COM(1, GetParam()), 1);
  for (uint8_t s : kStations) ASSERT_NO_FATAL_FAILURE(ImportGroup(s));
  SetTimeOut(20);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil(AllGood));
  const int32_t cycle = std::max(StredThread(), 1);

  // Watches from beside the client: a sample counts only when the port
  // read as lost both before and after it.
  std::atomic<uint64_t> lost_samples{0}, good_while_lost{0};
  std::jthread watch([&](std::stop_token done) {
    while (!done.stop_requested()) {
      const bool before = ZentrikPortState() == ZENTRIK_PORT_LOST;
      const bool good = AnyGood();
      if (before && ZentrikPortState() == ZENTRIK_PORT_LOST) {
        ++lost_samples;
        if (good) ++good_while_lost;
      }
      std::this_thread::sleep_for(200us);
    }
  });
  std::mt19937 rng{uint32_t(GetParam())};
  constexpr int kKills = 20;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE(k);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, (cycle + 20) * 1000)(rng)));
    // The link goes first: the pty's number is free for another test's
    // line once it is closed.
    std::filesystem::remove(link_);
    sim.CloseLine();
    const auto gone = Clock::now();
    ASSERT_TRUE(WaitUntil([] { return ZentrikPortState() == ZENTRIK_PORT_LOST; }, 5s));
    EXPECT_LT(Clock::now() - gone, 500ms) << "the loss was seen late";
    EXPECT_FALSE(AnyGood());
    std::this_thread::sleep_for(50ms);
    sim.Replug();
    Relink();
    ASSERT_TRUE(WaitUntil(AllGood, 5s)) << "the values did not come back";
  }
  watch.request_stop();
  watch.join();
  std::printf("%d baud, cycle %d ms: %d losses, %llu samples while lost, %llu good\n",
              GetParam(), cycle, kKills, (unsigned long long)lost_samples.load(),
              (unsigned long long)good_while_lost.load());
  EXPECT_EQ(good_while_lost, 0u);
  EXPECT_GT(lost_samples, uint64_t(kKills));
}

INSTANTIATE_TEST_SUITE_P(Baud, LostValuesTest, ::testing::Values(9600, 115200));

}  // namespace
