// After a failed attempt the line is made quiet before the next request,
// so that the rest of a reply, or a reply that comes late, never reaches a
// later request; a retry of the same request goes out at once.
#include <chrono>
#include <string>
#include <thread>

#include "frame.h"
#include "poll_engine.h"
#include "support.h"
#include "zentrik/zentrik.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string NameOf(int teg) {
  unsigned char buf[17];
  const int n = StringNameTeg(teg, buf);
  return std::string(reinterpret_cast<char *>(buf), size_t(n));
}

class QuietTest : public LineTest {};

// Every other request meets the fault, so each read of the import fails
// once and is asked again. A descriptor read waits 35 ms, a name read 47.
TEST_F(QuietTest, ImportAfterFailedAttemptsTakesOnlyTheStationsData) {
  struct {
    const char *what;
    zsim::Faults faults;
  } cases[] = {
      {"late, within the read", {.late_ms = 25}},
      {"late, after the read", {.late_ms = 55}},
      {"cut short", {.cut = 5}},
      {"noise longer than the read", {.noise = 60}},
      {"data checksum", {.bad_data_sum = true}},
      {"another station", {.other = 9}},
      {"five 0xFF", {.preamble = 5}},
  };
  Open();
  // The faults' replies come at most 55 ms late.
  zentrik::LateMs = 200;
  const zsim::StationDef like = FourTypes(0);
  int first = 0;
  auto met = [this] {
    uint64_t n = 0;
    for (const auto &[kind, count] : sim.FaultCounts()) n += count;
    return n;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    const uint8_t station = uint8_t(10 + i);
    sim.AddStation(FourTypes(station));
    ASSERT_EQ(Conf_Kon(station), 1) << c.what;
    sim.AddFault(station, {c.faults, {.every = 2}});
    const uint64_t before = met();
    EXPECT_EQ(New_Grop(station), 0) << c.what;
    EXPECT_GE(met() - before, 4u) << c.what;
    for (size_t t = 0; t < like.tags.size(); ++t) {
      EXPECT_EQ(NameOf(first + int(t)), like.tags[t].name) << c.what;
      EXPECT_EQ(GetTegType(first + int(t)), int(like.tags[t].type)) << c.what;
    }
    first = GetAllSizeTeg();
    // Nothing of the failed attempts is left on the line.
    sim.SetFaults(station, {});
    EXPECT_EQ(OK_Noy_Kon(station), station) << c.what;
  }
}

// 45 Timers at one station: reads of 20, 20 and 5 tags, the first two
// with replies of one length, and as many writes. A value names its tag.
constexpr uint8_t kWide = 4;
constexpr int kWideTags = 45;
uint32_t WideValue(int i, uint32_t seq) { return uint32_t(i) << 24 | (seq & 0xFFFFFF); }
uint16_t WideAddr(int i) { return uint16_t(0x100 + 4 * i); }

zsim::StationDef WideStation() {
  zsim::StationDef def{kWide, {}};
  for (int i = 0; i < kWideTags; ++i)
    def.tags.push_back({"T" + std::to_string(i), zsim::Type::Timer, WideAddr(i), WideValue(i, 0)});
  return def;
}

class LateTest : public LineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open()); }
  void TearDown() override { zentrik::StopPollAndWait(); }
};

// Late replies, missed or queued meanwhile, on reads and writes alike,
// with rising writes to every tag all the time: no tag shows another's
// value as good, and a write reads as done only once the station holds it.
TEST_F(LateTest, ManyTagsOfOneWidthNeverTakeALateReplyForAnotherRequest) {
  const struct {
    const char *what;
    zsim::Faults faults;
    int every;
  } cases[] = {
      {"late 60 ms (2.3 x a write's read time)", {.late_ms = 60}, 5},
      {"late 250 ms", {.late_ms = 250}, 7},
      {"late 1250 ms (12 x a read of 20)", {.late_ms = 1250}, 9},
      {"busy 60 ms", {.busy_ms = 60}, 5},
      {"busy 250 ms", {.busy_ms = 250}, 7},
      {"busy 1250 ms", {.busy_ms = 1250}, 9},
  };
  sim.AddStation(WideStation());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(kWide));
  SetTimeOut(0);
  uint32_t seq[kWideTags] = {};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sim.SetFaults(kWide, {});
    sim.AddFault(kWide, {c.faults, {.every = c.every}});
    ASSERT_EQ(StartThread(0), 1);
    int foreign = 0, false_done = 0, good = 0, done = 0;
    bool pending[kWideTags] = {};
    const auto end = Clock::now() + 4s;
    while (Clock::now() < end) {
      for (int i = 0; i < kWideTags; ++i) {
        if (ValTegBad(i) == 1) {
          ++good;
          if (uint32_t(ValTegTimer(i)) >> 24 != uint32_t(i)) ++foreign;
        }
        if (pending[i] && GetWriteTeg(i) == 1) {
          ++done;
          if (sim.Peek(kWide, WideAddr(i), 4) != WideValue(i, seq[i])) ++false_done;
          pending[i] = false;
        }
        if (!pending[i]) {
          WriteTimer(i, int32_t(WideValue(i, ++seq[i])));
          pending[i] = true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(false_done, 0);
    EXPECT_GT(good, 0);
    EXPECT_GT(done, 0);
    // Healed, every last write arrives.
    sim.SetFaults(kWide, {});
    EXPECT_TRUE(WaitUntil([&] {
      for (int i = 0; i < kWideTags; ++i)
        if (GetWriteTeg(i) != 1) return false;
      return true;
    }));
    for (int i = 0; i < kWideTags; ++i)
      EXPECT_EQ(sim.Peek(kWide, WideAddr(i), 4), WideValue(i, seq[i])) << "tag " << i;
    StopThread();
    ASSERT_TRUE(WaitUntil([] { return zentrik::ThreadRun == 0; }));
  }
  const auto met = sim.FaultCounts();
  EXPECT_GE(met.at("late"), 10u);
  EXPECT_GE(met.at("busy"), 10u);
}

// A retry, or the same ping again, goes out at once: ten pings of an
// absent address take the ten reads they wait (26 ms each), not twice
// that with a quiet time between them.
TEST_F(LateTest, TheSameRequestAgainDoesNotWait) {
  const auto t0 = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(OK_Noy_Kon(99), 0);
  EXPECT_LT(Clock::now() - t0, 450ms);
  // A damaged reply is asked for again at once, and its retry's good
  // reply taken; the station answered, so its next read goes out too.
  sim.AddStation(WideStation());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(kWide));
  sim.SetFaults(kWide, {.bad_data_sum = true, .count = 1});
  sim.ClearLog();
  for (int i = 0; i < 20; ++i) zentrik::AddReadEntry(i);
  zentrik::SendReadBatch();
  for (int i = 20; i < 40; ++i) zentrik::AddReadEntry(i);
  zentrik::SendReadBatch();
  EXPECT_EQ(Requests().size(), 3u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ValTegBad(i), 1) << i;
}

}  // namespace
