// The poll state interface: which values are live, which writes are queued,
// and the end of each cycle, waited for or called back.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "poll_engine.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace {

using namespace std::chrono_literals;
using zentrik::ThreadRun;
using Clock = std::chrono::steady_clock;

// FourTypes(3): 0 Pump_On, 1 Level (1234 at 0x102), 2 Runtime, 3 Temperature.
class PollStateTest : public LineTest {
 protected:
  void SetUp() override {
    sim.AddStation(FourTypes(3));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PatientReads());
    ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  }
  void TearDown() override { zentrik::StopPollAndWait(); }

  static uint32_t Cycles() {
    ZentrikPollInfo info{};
    info.size = sizeof info;
    ZentrikPollGetInfo(&info);
    return info.cycles;
  }
  // Waits until `n` more cycles have ended.
  static void AwaitCycles(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(ZentrikPollWaitCycle(Cycles(), 10000), 1);
  }
  static void Stop() {
    StopThread();
    ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  }
  static int Live(int t) { return ZentrikTegLive(t, nullptr); }
};

TEST_F(PollStateTest, OnlyAReadOfThisRunIsLive) {
  SetTimeOut(20);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(1));
  uint32_t v = 0;
  EXPECT_EQ(ZentrikTegLive(1, &v), 1);
  EXPECT_EQ(v, 1234u);
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(Live(1), 0) << "no poll thread runs";
  EXPECT_EQ(ValTegBad(1), 1) << "the last read keeps its verdict";

  // The file keeps TegGood = 1; after loading it, nothing is live.
  ScratchDir dir;
  ASSERT_EQ(SaveFile(), 0);
  ASSERT_EQ(LoadFile(), 0);
  ASSERT_EQ(ValTegBad(1), 1);
  SetTimeOut(60000);
  sim.SetFaults(3, {.silent = true});
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(1));
  EXPECT_EQ(Live(1), 0) << "the file's value is history";
  EXPECT_EQ(ValTegBad(1), 0);
}

TEST_F(PollStateTest, ValueSwitchedOffIsNotLiveUntilReadAgain) {
  SetTimeOut(20);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(1));
  ASSERT_EQ(Live(1), 1);
  ASSERT_EQ(Live(2), 1);

  struct Case {
    const char *what;
    void (*off)();
    void (*on)();
  };
  const Case cases[] = {
      {"tag off", [] { SetAktivTeg(1, 0); }, [] { SetAktivTeg(1, 1); }},
      {"group off", [] { SetAktivGrop(0, 0); }, [] { SetAktivGrop(0, 1); }},
      {"group Aktiv 2", [] { SetAktivGrop(0, 2); }, [] { SetAktivGrop(0, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.off();
    EXPECT_EQ(Live(1), 0);
    ASSERT_NO_FATAL_FAILURE(AwaitCycles(1));
    EXPECT_EQ(Live(1), 0);
    EXPECT_EQ(ValTegBad(1), 1) << "TegGood keeps the last read";
    c.on();
    EXPECT_EQ(Live(1), 0) << "switched on, not yet read";
    ASSERT_NO_FATAL_FAILURE(AwaitCycles(2));
    EXPECT_EQ(Live(1), 1);
  }
  // A tag with TegAktiv 2 is polled.
  SetAktivTeg(1, 2);
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(2));
  EXPECT_EQ(Live(1), 1);
  EXPECT_EQ(Live(2), 1) << "the other tags never stopped";

  // A failed read ends it at once.
  sim.SetFaults(3, {.silent = true});
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(2));
  EXPECT_EQ(Live(1), 0);
  sim.SetFaults(3, {});
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(2));
  EXPECT_EQ(Live(1), 1);
}

TEST_F(PollStateTest, QueuedWritesAreToldWithTheirValue) {
  uint32_t v = 0;
  EXPECT_EQ(ZentrikTegQueued(1, &v), 0);
  ASSERT_EQ(WriteInteger(1, 70000), 1);
  ASSERT_EQ(ZentrikTegQueued(1, &v), 1);
  EXPECT_EQ(v, 4464u);
  EXPECT_EQ(ZentrikTegQueued(1, nullptr), 1);
  {
    // The file keeps the queue, and a load restores it.
    ScratchDir dir;
    ASSERT_EQ(SaveFile(), 0);
    ASSERT_EQ(StopWriteTeg(1), 1);
    EXPECT_EQ(ZentrikTegQueued(1, &v), 0);
    ASSERT_EQ(LoadFile(), 0);
    v = 0;
    ASSERT_EQ(ZentrikTegQueued(1, &v), 1);
    EXPECT_EQ(v, 4464u);
  }
  // Once acknowledged it is no longer queued.
  SetTimeOut(20);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return GetWriteTeg(1) == 1; }));
  EXPECT_EQ(ZentrikTegQueued(1, &v), 0);
  EXPECT_EQ(ZentrikTegQueued(-1, &v), 0);
  EXPECT_EQ(ZentrikTegQueued(ZENTRIK_TEGS, &v), 0);
  EXPECT_EQ(ZentrikTegLive(ZENTRIK_TEGS, &v), 0);
}

TEST_F(PollStateTest, InfoCountsCyclesAndFillsWhatTheCallerKnows) {
  ZentrikPollInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(ZentrikPollGetInfo(&info), 1);
  EXPECT_EQ(info.cycles, 0u);
  EXPECT_EQ(info.running, 0);
  EXPECT_EQ(info.cycle_end_us, 0u);
  EXPECT_EQ(ZentrikPollWaitCycle(0, 10000), 0) << "no poll thread: at once";

  SetTimeOut(60000);
  const auto started = Clock::now();
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_EQ(ZentrikPollWaitCycle(0, 10000), 1);
  ASSERT_EQ(ZentrikPollGetInfo(&info), 1);
  EXPECT_EQ(info.cycles, 1u);
  EXPECT_EQ(info.running, 1);
  EXPECT_EQ(info.cycle_time_ms, StredThread());
  EXPECT_GT(info.cycle_end_us, 0u);
  EXPECT_EQ(ZentrikPollWaitCycle(0, 10000), 1) << "already differs";

  // A record of an older, shorter version: only its fields are filled.
  struct {
    ZentrikPollInfo info;
    uint32_t guard;
  } old{};
  std::memset(&old, 0xEE, sizeof old);
  old.info.size = 12;
  ASSERT_EQ(ZentrikPollGetInfo(&old.info), 1);
  EXPECT_EQ(old.info.size, 12u);
  EXPECT_EQ(old.info.cycles, 1u);
  EXPECT_EQ(old.info.running, 1);
  EXPECT_EQ(uint32_t(old.info.cycle_time_ms), 0xEEEEEEEEu);
  EXPECT_EQ(old.guard, 0xEEEEEEEEu);
  ZentrikPollInfo tiny{};
  tiny.size = 2;
  EXPECT_EQ(ZentrikPollGetInfo(&tiny), 0);
  EXPECT_EQ(ZentrikPollGetInfo(nullptr), 0);

  // The time runs out while the thread sleeps out its period; a stop ends
  // every wait at once.
  auto t0 = Clock::now();
  EXPECT_EQ(ZentrikPollWaitCycle(1, 100), 0);
  EXPECT_GE(Clock::now() - t0, 90ms);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] { woken += ZentrikPollWaitCycle(1, -1) == 0; });
  std::this_thread::sleep_for(50ms);
  t0 = Clock::now();
  StopThread();
  for (std::thread &w : waiters) w.join();
  EXPECT_EQ(woken, 4);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_LT(Clock::now() - started, 50s) << "never waited out the period";
}

TEST_F(PollStateTest, AWaiterSeesEveryReadOfTheCycleThatEnded) {
  SetTimeOut(0);  // back to back
  ASSERT_EQ(StartThread(0), 1);
  for (uint32_t value = 1; value <= 50; ++value) {
    sim.Poke(3, 0x102, 2, value);
    // A cycle under way may have read the tag before the change; the one
    // after it cannot have.
    const uint32_t now = Cycles();
    ASSERT_TRUE(WaitUntil([&] { return Cycles() - now >= 2; }));
    uint32_t v = 0;
    ASSERT_EQ(ZentrikTegLive(1, &v), 1);
    ASSERT_EQ(v, value);
  }
}

struct Calls {
  std::atomic<int> n{0};
  std::atomic<uint32_t> last{0};
  std::atomic<bool> gap{false};        // a count was skipped or repeated
  std::atomic<bool> on_client{false};  // called on the client's thread
  std::atomic<bool> late{false};       // called after it was removed
  std::atomic<bool> removed{false};
  std::thread::id client;
  int stop_at = 0;
  std::atomic<int> live{0};
};

void ZENTRIK_CALL OnCycle(uint32_t cycles, void *context) {
  auto *c = static_cast<Calls *>(context);
  if (c->removed) c->late = true;
  if (c->n > 0 && cycles != c->last + 1) c->gap = true;
  if (std::this_thread::get_id() == c->client) c->on_client = true;
  c->last = cycles;
  c->live += ZentrikTegLive(1, nullptr);
  if (++c->n == c->stop_at) StopThread();
}

TEST_F(PollStateTest, CycleFunctionRunsOnThePollThreadOncePerCycle) {
  Calls c;
  c.client = std::this_thread::get_id();
  c.stop_at = 5;
  ASSERT_EQ(ZentrikPollSetCycleFn(OnCycle, &c), 1);
  SetTimeOut(0);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  EXPECT_EQ(c.n, 5) << "StopThread from the function ends the run";
  EXPECT_EQ(c.last, 5u);
  EXPECT_EQ(c.live, 5) << "every value of the cycle is live in it";
  EXPECT_FALSE(c.gap);
  EXPECT_FALSE(c.on_client);

  // Once the removal returns, the function is never called again.
  c.stop_at = 0;
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([&] { return c.n >= 20; }));
  ASSERT_EQ(ZentrikPollSetCycleFn(nullptr, nullptr), 1);
  c.removed = true;
  ASSERT_NO_FATAL_FAILURE(AwaitCycles(3));
  EXPECT_FALSE(c.late);
  EXPECT_FALSE(c.gap);
}

}  // namespace
