// A noisy line: lost requests and damaged replies cost what they must and
// no more. A request whose reply cannot be taken for one a station still
// owes goes out at once, and a station that lost a request is shown clear
// by its next answer, so values stay there and stay the station's.
#include <bit>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "frame.h"
#include "poll_engine.h"
#include "support.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFloats = 40;

// A value names its station and tag in its upper half.
uint32_t Named(uint8_t station, int i, uint32_t seq = 0) {
  return uint32_t(station) << 24 | uint32_t(i) << 16 | (seq & 0xFFFF);
}
uint16_t AddrOf(int i) { return uint16_t(0x100 + 4 * i); }

zsim::StationDef Floats(uint8_t station) {
  zsim::StationDef def{station, {}};
  for (int i = 0; i < kFloats; ++i)
    def.tags.push_back({"F" + std::to_string(i), zsim::Type::Float, AddrOf(i),
                        Named(station, i)});
  return def;
}

class NoisyLineTest : public LineTest {
 protected:
  static constexpr uint8_t kStation = 6;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Open());
    sim.AddStation(Floats(kStation));
    ASSERT_NO_FATAL_FAILURE(ImportGroup(kStation));
  }
  void TearDown() override { zentrik::StopPollAndWait(); }
};

// Right after a lost request to the station, its ping and Conf_Kon go out
// at once or after one short question, never after the 1.3 s that a late
// reply may take.
TEST_F(NoisyLineTest, QueriesRightAfterALostRequestDoNotWait) {
  const struct {
    const char *what;
    std::function<void()> lose;
  } lost[] = {
      {"a read of 20",
       [] {
         for (int i = 0; i < 20; ++i) zentrik::AddReadEntry(i);
         zentrik::SendReadBatch();
         EXPECT_EQ(ValTegBad(0), 0);
       }},
      {"a read of 5 (a data length Conf_Kon takes)",
       [] {
         for (int i = 0; i < 5; ++i) zentrik::AddReadEntry(i);
         zentrik::SendReadBatch();
       }},
      {"a write",
       [] {
         WriteFloat(3, 1.5f);
         zentrik::AddWriteEntry(3);
         zentrik::SendWriteBatch();
         EXPECT_EQ(GetWriteTeg(3), 0);
       }},
      {"a ping", [] { EXPECT_EQ(OK_Noy_Kon(kStation), 0); }},
      {"Conf_Kon", [] { EXPECT_EQ(Conf_Kon(kStation), 0); }},
  };
  auto longest = Clock::duration::zero();
  for (const auto &l : lost) {
    SCOPED_TRACE(l.what);
    for (bool ping_first : {true, false}) {
      sim.SetFaults(kStation, {.drop = true, .count = 3});
      l.lose();
      sim.SetFaults(kStation, {});
      const auto t0 = Clock::now();
      if (ping_first) {
        EXPECT_EQ(OK_Noy_Kon(kStation), kStation);
      } else {
        EXPECT_EQ(Conf_Kon(kStation), 1);
        EXPECT_EQ(Size_Teg(), kFloats);
      }
      const auto took = Clock::now() - t0;
      EXPECT_LT(took, 300ms) << (ping_first ? "ping" : "Conf_Kon");
      longest = std::max(longest, took);
    }
  }
  std::printf("longest query right after a lost request: %.1f ms\n",
              std::chrono::duration<double, std::milli>(longest).count());
}

// A station may answer a read with an acknowledgement, and late: that
// reply must never pass for the acknowledgement of a write sent after the
// read, so the write waits until the station is shown clear.
TEST_F(NoisyLineTest, ALateReplyWithoutDataIsNoWritesAcknowledgement) {
  const uint32_t value = Named(kStation, 3, 7);
  for (int late_ms : {110, 125, 140}) {
    SCOPED_TRACE(late_ms);
    // The read's reply, an acknowledgement, lands in the next request's
    // read; the station misses what comes meanwhile.
    sim.SetFaults(kStation, {.late_ms = late_ms, .wrong_code = true, .count = 1});
    for (int i = 0; i < 20; ++i) zentrik::AddReadEntry(i);
    zentrik::SendReadBatch();
    WriteFloat(3, std::bit_cast<float>(value + uint32_t(late_ms)));
    zentrik::AddWriteEntry(3);
    zentrik::SendWriteBatch();
    if (GetWriteTeg(3) == 1) {
      EXPECT_EQ(sim.Peek(kStation, AddrOf(3), 4), value + uint32_t(late_ms));
    }
    // Once the station is clear, the write goes and is acknowledged.
    EXPECT_TRUE(WaitUntil([&] {
      zentrik::AddWriteEntry(3);
      zentrik::SendWriteBatch();
      return GetWriteTeg(3) == 1;
    }, 5s));
    EXPECT_EQ(sim.Peek(kStation, AddrOf(3), 4), value + uint32_t(late_ms));
  }
}

// A write batch that gets no acknowledgement leaves the cycle as it is:
// the group's reads follow at once, since a data reply is no write's.
// The read's reply shows the station clear, so the write goes again in
// the next cycle and is acknowledged.
TEST_F(NoisyLineTest, AFailedWriteKeepsTheCyclesOrder) {
  const uint32_t value = Named(kStation, 7, 1);
  WriteFloat(7, std::bit_cast<float>(value));
  sim.SetFaults(kStation, {.silent = true, .count = 1});
  sim.ClearLog();
  SetTimeOut(200);
  const auto t0 = Clock::now();
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return GetWriteTeg(7) == 1; }, 5s));
  EXPECT_LT(Clock::now() - t0, 1000ms) << "the write waited for a window";
  EXPECT_EQ(sim.Peek(kStation, AddrOf(7), 4), value);
  ASSERT_TRUE(WaitUntil([this] { return sim.Log().size() >= 5; }));
  const auto log = sim.Log();
  const uint8_t want[] = {0xC3, 0xC1, 0xC1, 0xC3, 0xC1};
  for (size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(log[i].request[5], want[i]) << "request " << i << ": " << Hex(log[i].request);
  EXPECT_TRUE(log[0].reply.empty());
  EXPECT_FALSE(log[1].reply.empty()) << "the read after the write was not sent";
}

// A read that got no reply costs its batch one cycle: a read of one tag
// shows the station clear, the group's next batch of the same length goes
// at once, and the next cycle comes at its period.
TEST_F(NoisyLineTest, ASilentReadCostsItsBatchOneCycle) {
  sim.SetFaults(kStation, {.silent = true, .count = 1});
  sim.ClearLog();
  SetTimeOut(300);
  const auto t0 = Clock::now();
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(39) == 1; }, 5s));
  EXPECT_LT(Clock::now() - t0, 250ms) << "the second batch waited";
  EXPECT_EQ(ValTegBad(0), 0);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(0) == 1; }, 5s));
  const auto again = Clock::now() - t0;
  EXPECT_GE(again, 250ms);
  EXPECT_LT(again, 700ms) << "the next cycle did not come at its period";
  const auto log = sim.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(log[0].reply.empty());
  EXPECT_EQ(Hex(log[1].request), Hex(RequestFrame(0xC1, kStation, {4, 0x50, 0x01})))
      << "a read of the second batch's first tag between the two batches";
  EXPECT_EQ(log[2].request[5], 0xC1);
  EXPECT_EQ(log[3].request, log[0].request) << "the first batch, a cycle later";
}

// Three stations of 40 Floats at 115200 baud, polled every 100 ms: the
// share of time a tag reads good against what the faults must cost (a lost
// read costs its batch one cycle; a damaged reply is asked for again).
class AvailabilityTest : public LineTest {
 protected:
  AvailabilityTest() : LineTest({.baud = 115200, .turnaround_us = 1000}) {}
  void TearDown() override { zentrik::StopPollAndWait(); }
};

TEST_F(AvailabilityTest, TagsStayGoodOnANoisyLine) {
  const uint8_t stations[] = {3, 7, 11};
  ASSERT_NO_FATAL_FAILURE(Open());
  for (uint8_t s : stations) {
    sim.AddStation(Floats(s));
    ASSERT_NO_FATAL_FAILURE(ImportGroup(s));
  }
  const struct {
    const char *rule;
    std::chrono::seconds span;  // long enough for a dozen faults or more
  } cases[] = {
      {"drop@chance=0.01", 25s},
      {"drop@chance=0.03", 15s},
      {"flip=1@chance=0.02", 15s},
  };
  SetTimeOut(100);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rule);
    for (uint8_t s : stations) {
      sim.SetFaults(s, {});
      sim.AddFault(s, zsim::ParseFault(c.rule));
    }
    ASSERT_EQ(StartThread(0), 1);
    ASSERT_TRUE(WaitUntil([] { return ZentrikTegLive(0, nullptr) == 1; }));
    sim.ClearLog();
    uint64_t samples = 0, good = 0, foreign = 0;
    const auto end = Clock::now() + c.span;
    while (Clock::now() < end) {
      for (int t = 0; t < 3 * kFloats; ++t) {
        uint32_t v = 0;
        ++samples;
        if (ZentrikTegLive(t, &v) != 1) continue;
        ++good;
        if (v >> 16 != Named(stations[t / kFloats], t % kFloats) >> 16) ++foreign;
      }
      std::this_thread::sleep_for(50ms);
    }
    StopThread();
    ASSERT_TRUE(WaitUntil([] { return zentrik::ThreadRun == 0; }));
    // The ideal: every read of 20 that went unanswered costs its tags one
    // cycle, and nothing else costs anything.
    uint64_t reads = 0, lost = 0;
    for (const zsim::Exchange &e : sim.Log()) {
      if (e.request.size() != 12 + 60) continue;
      ++reads;
      lost += e.reply.empty();
    }
    ASSERT_LT(reads, zsim::Simulator::kLogSize);
    const double share = double(good) / double(samples);
    const double ideal = 1 - double(lost) / double(reads);
    std::printf("%-20s tags good %.1f %% (ideal %.1f %%: %llu of %llu reads of 20 lost)\n",
                c.rule, 100 * share, 100 * ideal, (unsigned long long)lost,
                (unsigned long long)reads);
    EXPECT_GE(share, ideal - 0.015);
    EXPECT_EQ(foreign, 0u);
  }
  const auto met = sim.FaultCounts();
  EXPECT_GE(met.at("drop"), 20u);
  EXPECT_GE(met.at("flip"), 10u);
}

}  // namespace
