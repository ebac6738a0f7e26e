// The poll thread's sleep: a stop request or a new period ends it early.
#include <thread>

#include "poll_engine.h"
#include "support.h"
#include "zentrik/zentrik.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zentrik::ThreadRun;

class WakeTest : public LineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PatientReads());
    sim.AddStation(FourTypes(3));
    ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  }
  void TearDown() override { zentrik::StopPollAndWait(); }

  // Starts polling with a long period and waits until the first cycle is
  // over, so that the thread sleeps.
  void Sleeping() {
    SetTimeOut(60000);
    CycleTime = -1;
    sim.ClearLog();
    ASSERT_EQ(StartThread(0), 1);
    ASSERT_TRUE(WaitUntil([] { return StredThread() != -1; }));
  }

  std::atomic<int32_t> &CycleTime = zentrik::CycleTime;
};

TEST_F(WakeTest, StopEndsTheSleep) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(Sleeping());
    const auto t0 = Clock::now();
    StopThread();
    // A minute if the sleep were waited out.
    ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }, 5s));
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(Requests().size(), 1u) << "no cycle after the stop";
  }
}

TEST_F(WakeTest, AShorterPeriodTakesEffectInTheCurrentSleep) {
  ASSERT_NO_FATAL_FAILURE(Sleeping());
  SetTimeOut(100);
  EXPECT_TRUE(WaitUntil([&] { return Requests().size() >= 3; }, 5s))
      << "the next cycles within a minute";
  // A longer one lets the thread sleep again.
  SetTimeOut(60000);
  std::this_thread::sleep_for(300ms);
  const size_t seen = Requests().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Requests().size(), seen);
}

}  // namespace
