// Client calls from several threads while the poll thread runs without a
// pause. Meant to run under ThreadSanitizer and AddressSanitizer as well.
#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "poll_engine.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using namespace std::chrono_literals;
using zentrik::ThreadRun;

// Runs client calls from looping threads beside the poll thread and judges by what must hold in
// whatever order they fall: getter results in range, sane tables and the return values of
// StartThread. The looping bodies share stop_; RunFor lets them run, sets the flag and joins them
// before the final checks. Before the tables are checked or polling is started anew, a test calls
// StopThread and waits for ThreadRun to drop to 0.
class RaceTest : public LineTest {
 protected:
  void TearDown() override { zentrik::StopPollAndWait(); }

  // Runs `body` on a thread of its own until the test says stop.
  void Spawn(std::function<void()> body) {
    // The thread owns a copy of `body`, so a counter kept in it, such as n below, carries on from
    // pass to pass. stop_ is read between passes, so a pass under way is finished.
    threads_.emplace_back([this, body] {
      while (!stop_) body();
    });
  }
  void RunFor(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    // Nothing sets the flag back, so a body spawned after this would not run even once: one RunFor
    // per test.
    stop_ = true;
    for (auto &t : threads_) t.join();
    threads_.clear();
  }

  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::atomic<int> odd_{0};  // getter results out of their range
};

// The table bounds that every table the library builds keeps.
void ExpectTablesSane() {
  const int grops = GetAllGropTeg(), tegs = GetAllSizeTeg();
  ASSERT_LE(grops, 64);
  ASSERT_LE(tegs, 200);
  // Groups lie back to back, and next is where the coming one must start. Two groups of four tags
  // take it through 0, 4 and 8, and it has to end on the tag count.
  int next = 0;
  for (int g = 0; g < grops; ++g) {
    int32_t aktiv, first, num;
    const int addr = GetInfoGrop(g, &aktiv, &first, &num);
    EXPECT_EQ(first, next) << "group " << g;
    // The bound of 200 keeps the direct array reads below inside the tables even if num is wrong.
    for (int t = first; t < first + num && t < 200; ++t) {
      int32_t ta, len, type, kon;
      unsigned char name[ZENTRIK_NAME_LEN + 1];
      GetInfoTeg(t, &ta, name, &len, &type, &kon);
      EXPECT_EQ(kon, addr) << "tag " << t;
      EXPECT_EQ(zentrik::TegSize[t], zentrik::SizeOfType(uint8_t(type)))
          << "tag " << t;
      EXPECT_LE(zentrik::TegGood[t], 1) << "tag " << t;
      EXPECT_LE(zentrik::WriteReq[t], 1) << "tag " << t;
      EXPECT_LE(zentrik::WriteDone[t], 1) << "tag " << t;
      if (type < ZENTRIK_TYPE_TIMER) {
        EXPECT_LT(zentrik::TegValue[t],
                  type == ZENTRIK_TYPE_BOOLEAN ? 0x100u : 0x10000u)
            << "tag " << t;
      }
    }
    next += num;
  }
  EXPECT_EQ(next, tegs);
}

TEST_F(RaceTest, ClientCallsWhilePolling) {
  sim.AddStation(FourTypes(3));  // polled from the start, tags 0..3
  sim.AddStation(FourTypes(4));  // imported meanwhile, then refused
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  ScratchDir dir;
  ASSERT_EQ(SaveFile(), 0);
  SetTimeOut(0);
  ASSERT_EQ(StartThread(0), 1);

  Spawn([this] {
    for (int t = 0; t < 8; ++t) {
      if (ValTegBad(t) > 1 || GetWriteTeg(t) > 1) ++odd_;
      (void)ValTegBoolean(t);
      (void)ValTegInteger(t);
      (void)ValTegTimer(t);
      (void)ValTegFloatC(t);
      (void)ValTegFloatVB(t);
      int32_t a, len, type, kon, first, num;
      unsigned char name[ZENTRIK_NAME_LEN + 1];
      GetInfoTeg(t, &a, name, &len, &type, &kon);
      // len is tested first, as name[len] lies inside the buffer only up to ZENTRIK_NAME_LEN.
      if (len > ZENTRIK_NAME_LEN || name[len] != 0 || type > ZENTRIK_TYPE_FLOAT)
        ++odd_;
      if (StringNameTeg(t, name) > ZENTRIK_NAME_LEN) ++odd_;
      GetInfoGrop(t % 2, &a, &first, &num);
      FingTeg(3, "Level", &type, &a);
      FingGrop(4, &a);
    }
    if (StredThread() < 0 || GetAllSizeTeg() > 200 || ErrorCode() > 19) ++odd_;
    (void)Size_Teg();
    (void)GetCOMIni();
  });
  Spawn([n = 0]() mutable {
    ++n;
    WriteBoolean(0, n & 1);
    WriteInteger(1, n);
    WriteTimer(2, n * 1000);
    WriteFloat(3, float(n) / 4);
    if (n % 3 == 0) StopWriteTeg(1);
    WriteInteger(5, n);
    SetAktivTeg(2, n % 5 != 0);
    SetAktivGrop(1, n % 7 != 0);
    std::this_thread::yield();
  });
  // Heap variables registered, replaced, killed and freed at once: the
  // poll thread must never store into one of them after that.
  Spawn([] {
    auto level = std::make_unique<int16_t>(0);
    auto again = std::make_unique<int16_t>(0);
    auto time = std::make_unique<int32_t>(0);
    auto good = std::make_unique<unsigned char>(0);
    SetAddrValInteger(1, level.get());
    SetAddrValTimer(2, time.get());
    SetAddrValBad(1, good.get());
    std::this_thread::yield();
    // The new address alone must release level, which is freed on the next line with no kill call
    // between.
    SetAddrValInteger(1, again.get());
    level.reset();
    std::this_thread::yield();
    // The kills must come before the body returns, where again, time and good are freed.
    KillAddrValTeg(1);
    KillAddrValTeg(2);
    KillAddrValBad(1);
  });
  Spawn([] {
    SaveFile();
    LoadFile();
  });
  Spawn([] {
    if (Conf_Kon(4) == 1) New_Grop(4);
    OK_Noy_Kon(3);
    OK_Noy_Kon(4);
  });
  RunFor(1500ms);
  EXPECT_EQ(odd_, 0);

  EXPECT_EQ(StartThread(0), 0) << "the poll thread still runs";
  StopThread();
  ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  ASSERT_NO_FATAL_FAILURE(ExpectTablesSane());

  // Polling still works afterwards: a write goes out and is read back.
  SetAktivGrop(0, 1);
  // The writer may have ended on a pass that switched tag 2 off, or LoadFile may have brought such
  // a switch back.
  for (int t = 0; t < 4; ++t) SetAktivTeg(t, 1);
  ASSERT_EQ(WriteInteger(1, 4321), 1);
  SetTimeOut(5);
  ASSERT_EQ(StartThread(0), 1);
  EXPECT_TRUE(WaitUntil([] { return GetWriteTeg(1) == 1; }));
  EXPECT_TRUE(WaitUntil([] { return ValTegInteger(1) == 4321; }));
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 4321u);
}

TEST_F(RaceTest, StartsAtOnceMakeOnePollThread) {
  sim.AddStation(FourTypes(3));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  SetTimeOut(0);
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0};
    std::barrier gate(kThreads);
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.emplace_back([&] {
        gate.arrive_and_wait();
        // StartThread gives 1 to the caller that made the thread and 0 to the rest, so the four
        // results must add up to 1; two poll threads would give 2.
        started += StartThread(0);
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(started, 1) << "round " << round;
    StopThread();
    // Without the wait the next round could meet the old thread, and with four refused calls the
    // sum would be 0.
    ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; })) << round;
  }
}

// Any client thread may start and stop polling; the thread's handle must
// not be raced for.
TEST_F(RaceTest, StartsAndStopsFromSeveralThreads) {
  sim.AddStation(FourTypes(3));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  SetTimeOut(0);
  for (int i = 0; i < 3; ++i)
    Spawn([] {
      StartThread(0);
      std::this_thread::yield();
      StopThread();
    });
  RunFor(1000ms);
  StopThread();
  ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  // Cleared with no poll thread alive, so the requests awaited below come from the thread started
  // next.
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  EXPECT_TRUE(WaitUntil([&] { return Requests().size() >= 3; }));
}

}  // namespace
