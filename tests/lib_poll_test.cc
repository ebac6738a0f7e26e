// The poll thread: its walk over groups and tags, the order and content of
// the batches it sends, and starting, stopping and pausing it.
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "poll_engine.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using namespace std::chrono_literals;
using zentrik::AddReadEntry;
using zentrik::AddWriteEntry;
using zentrik::CycleTime;
using zentrik::SendReadBatch;
using zentrik::SendWriteBatch;
using zentrik::TegLock;
using zentrik::TegValue;
using zentrik::ThreadRun;
using zentrik::WriteReq;

// These tests drive the poll engine against the simulated line and compare the frames that reached
// it with frames built here byte by byte. Tags and writes are set up first, then either the batch
// functions are called directly or StartThread lets the poll thread do the walk. Results come back
// through shared state: TegValue, WriteReq, CycleTime and ThreadRun, which the tests watch with
// WaitUntil because the thread runs on its own schedule. A test clears the simulator's log before
// the part it measures, so that setup traffic is not counted.
class PollTest : public LineTest {
 protected:
  // A fatal assertion returns only from the helper it stands in, so each helper call is wrapped to
  // end the setup as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PatientReads());
  }
  // No thread outlives the simulator or the client memory of a test.
  void TearDown() override { zentrik::StopPollAndWait(); }

  // StopThread only asks. ThreadRun falling to 0 is the sign that the thread has ended and that
  // another StartThread can succeed.
  void Stop() {
    StopThread();
    ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  }

  unsigned char flag = 0;  // a client byte, guarded by TegLock while polled
};

// Read entry: size, address low, address high.
void ReadEntry(Bytes &data, int size, uint16_t addr) {
  // A size of 2 at 0x0102 gives 02 02 01.
  data.insert(data.end(), {uint8_t(size), uint8_t(addr), uint8_t(addr >> 8)});
}
// Write entry: address low, address high, size, value.
void WriteEntry(Bytes &data, int size, uint16_t addr, uint32_t value) {
  data.insert(data.end(), {uint8_t(addr), uint8_t(addr >> 8), uint8_t(size)});
  // The value goes out low byte first and is cut to the size: 1000 in two bytes is E8 03.
  for (int b = 0; b < size; ++b) data.push_back(uint8_t(value >> (8 * b)));
}

TEST_F(PollTest, WorkedExamplesByteForByte) {
  sim.AddStation({5,
                  {{"B", zsim::Type::Boolean, 16, 0xA5},
                   {"I", zsim::Type::Integer, 32, 0x1234},
                   {"T", zsim::Type::Timer, 48, 0x89ABCDEF}}});
  ASSERT_NO_FATAL_FAILURE(ImportGroup(5));
  sim.ClearLog();
  // The batch functions are called on this thread with no poll thread running, so the content and
  // order of both frames are fixed.
  for (int t = 0; t < 3; ++t) AddReadEntry(t);
  SendReadBatch();
  ASSERT_EQ(WriteInteger(1, 1000), 1);
  ASSERT_EQ(WriteBoolean(0, 1), 1);
  // Entries stand in the frame in the order they are added, so tag 1 at 0x20 comes before tag 0 at
  // 0x10.
  AddWriteEntry(1);
  AddWriteEntry(0);
  SendWriteBatch();
  const auto rq = Requests();
  ASSERT_EQ(rq.size(), 2u);
  EXPECT_EQ(Hex(rq[0]),
            "FF FF FF FF 99 C1 05 80 09 00 4F 01 10 00 02 20 00 04 30 00 B6");
  EXPECT_EQ(Hex(rq[1]),
            "FF FF FF FF 99 C3 05 80 09 00 51 20 00 02 E8 03 10 00 01 01 70");
  // The acknowledged writes leave TegValue as the read set it: tag 1 still shows 0x1234, not 1000.
  EXPECT_EQ(TegValue[0], 0xA5u);
  EXPECT_EQ(TegValue[1], 0x1234u);
  EXPECT_EQ(TegValue[2], 0x89ABCDEFu);
  EXPECT_EQ(GetWriteTeg(0), 1);
  EXPECT_EQ(GetWriteTeg(1), 1);
}

// Station 1 with 45 tags of all four types, station 2 with two.
zsim::StationDef Mixed(uint8_t addr, int tags) {
  zsim::StationDef def{addr, {}};
  // Addresses are 4 apart, so even the four-byte tags do not overlap. Tag 44 lies at 0x100 + 176 =
  // 0x1B0.
  for (int i = 0; i < tags; ++i)
    def.tags.push_back({"T" + std::to_string(i), zsim::Type(i % 4),
                        uint16_t(0x0100 + 4 * i), uint32_t(0x01020304 * i)});
  return def;
}
// Sizes for the same i % 4 that picks the type in Mixed; the two must change together.
int SizeOf(int i) { return i % 4 == 0 ? 1 : i % 4 == 1 ? 2 : 4; }

TEST_F(PollTest, GroupIsWrittenFirstThenReadInBatchesOfTwenty) {
  sim.AddStation(Mixed(1, 45));
  sim.AddStation(Mixed(2, 2));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(1));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(2));
  // Each value fits its tag: tag 3 has four bytes, tag 17 two and tag 44 one. WriteTimer queues
  // them whatever the type of the tag.
  const std::pair<int, uint32_t> writes[] = {
      {3, 0x11223344}, {17, 0x5566}, {44, 0x77}};
  for (auto [t, v] : writes) ASSERT_EQ(WriteTimer(t, int32_t(v)), 1);
  SetTimeOut(60000);  // one cycle
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  // The fifth request is logged before its answer has been taken in, so the wait also covers tag
  // 46, the last one read.
  ASSERT_TRUE(
      WaitUntil([&] { return Requests().size() >= 5 && ValTegBad(46) == 1; }));

  std::vector<Bytes> want;
  Bytes w;
  for (auto [t, v] : writes)
    WriteEntry(w, SizeOf(t), uint16_t(0x100 + 4 * t), v);
  want.push_back(RequestFrame(0xC3, 1, w));
  // 45 tags make batches of 20, 20 and 5. The next group starts a frame of its own although the
  // last batch has room, since a frame addresses one station.
  for (auto [first, end] : {std::pair{0, 20}, {20, 40}, {40, 45}}) {
    Bytes r;
    for (int t = first; t < end; ++t)
      ReadEntry(r, SizeOf(t), uint16_t(0x100 + 4 * t));
    want.push_back(RequestFrame(0xC1, 1, r));
  }
  Bytes r;
  for (int i = 0; i < 2; ++i) ReadEntry(r, SizeOf(i), uint16_t(0x100 + 4 * i));
  want.push_back(RequestFrame(0xC1, 2, r));

  const auto rq = Requests();
  ASSERT_EQ(rq.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(Hex(rq[i]), Hex(want[i])) << "request " << i;
  for (int t = 0; t < 47; ++t) {
    const uint8_t st = t < 45 ? 1 : 2;
    const int i = t < 45 ? t : t - 45;
    EXPECT_EQ(ValTegBad(t), 1) << t;
    // The write frame went first, so the reads already bring back the new values, such as 0x77 for
    // tag 44.
    EXPECT_EQ(TegValue[t], sim.Peek(st, uint16_t(0x100 + 4 * i), SizeOf(i)))
        << t;
  }
  for (auto [t, v] : writes) EXPECT_EQ(GetWriteTeg(t), 1) << t;
}

TEST_F(PollTest, OnlyGroupsAtOneArePolledAndTagsAtAnyNonZero) {
  const uint8_t aktiv[] = {0, 1, 2, 255};
  for (int g = 0; g < 4; ++g) {
    sim.AddStation(FourTypes(uint8_t(g + 1)));
    ASSERT_NO_FATAL_FAILURE(ImportGroup(uint8_t(g + 1)));
  }
  const uint32_t value[] = {0x01, 0x0202, 0x03030303, 0x04040404};
  for (int g = 0; g < 4; ++g) {
    SetAktivGrop(g, aktiv[g]);
    // Tag k of group g is number 4 * g + k, as each import adds four tags. A write is queued for
    // each of the 16, so that a skipped tag shows by its write staying queued.
    for (int k = 0; k < 4; ++k) {
      SetAktivTeg(4 * g + k, aktiv[k]);
      ASSERT_EQ(WriteTimer(4 * g + k, int32_t(value[k])), 1);
    }
  }
  SetTimeOut(5);
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([&] { return Requests().size() >= 4; }));
  ASSERT_NO_FATAL_FAILURE(Stop());

  // Only group 1 (station 2, Aktiv 1) and its tags 5, 6, 7.
  const uint16_t addr[] = {0x100, 0x102, 0x104, 0x108};
  const int size[] = {1, 2, 4, 4};
  Bytes w, r;
  for (int k = 1; k < 4; ++k) {
    WriteEntry(w, size[k], addr[k], value[k]);
    ReadEntry(r, size[k], addr[k]);
  }
  const auto rq = Requests();
  ASSERT_GE(rq.size(), 4u);
  EXPECT_EQ(Hex(rq[0]), Hex(RequestFrame(0xC3, 2, w)));
  // The first cycle empties the queue of the polled tags, so later cycles send reads alone.
  for (size_t i = 1; i < rq.size(); ++i)
    EXPECT_EQ(Hex(rq[i]), Hex(RequestFrame(0xC1, 2, r))) << i;
  for (int t = 0; t < 16; ++t) {
    const bool polled = t >= 5 && t <= 7;
    EXPECT_EQ(WriteReq[t], polled ? 0 : 1) << t;
    EXPECT_EQ(ValTegBad(t), polled ? 1 : 0) << t;
  }
}

TEST_F(PollTest, StartAndStopFollowTheLifeOfTheThread) {
  sim.AddStation(FourTypes(3));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  SetTimeOut(1000);
  // A value no measured cycle gives, so that a change shows the first cycle is complete.
  CycleTime = -1;
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  EXPECT_EQ(StartThread(0), 0) << "one is running";
  // CycleTime is stored just before the sleep: the thread now sleeps for
  // about a second.
  ASSERT_TRUE(WaitUntil([] { return StredThread() != -1; }));
  // Taken during the sleep, when no request is under way; a cycle run after the stop would raise
  // the count.
  const size_t seen = Requests().size();
  EXPECT_EQ(StopThread(), 1);
  EXPECT_EQ(StartThread(0), 0) << "the sleeping thread has not seen the stop";
  ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  EXPECT_EQ(zentrik::ThreadStop, 0);
  EXPECT_EQ(Requests().size(), seen) << "no cycle after the sleep";

  // A stop request made while stopped does not end the next thread.
  EXPECT_EQ(StopThread(), 1);
  SetTimeOut(5);
  ASSERT_EQ(StartThread(0), 1);
  // One group with no writes costs one request per cycle, so this means three more cycles.
  EXPECT_TRUE(WaitUntil([&] { return Requests().size() >= seen + 3; }));
  EXPECT_EQ(ThreadRun, 1);
}

TEST_F(PollTest, PeriodOfZeroOrLessMeansNoPause) {
  sim.AddStation(FourTypes(3));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  // Taken as unsigned milliseconds, -1 or INT_MIN would be a sleep of weeks and the wait below
  // would run out.
  for (int32_t period : {0, -1, INT_MIN}) {
    EXPECT_EQ(SetTimeOut(period), 1);
    sim.ClearLog();
    ASSERT_EQ(StartThread(0), 1);
    // 30 cycles with any pause of the default period would take 15 s.
    EXPECT_TRUE(WaitUntil([&] { return Requests().size() >= 30; }, 5s))
        << period << ": " << Requests().size() << " requests";
    ASSERT_NO_FATAL_FAILURE(Stop());
  }
}

TEST_F(PollTest, WithNoGroupsACycleTakesNoTime) {
  SetTimeOut(300);
  ASSERT_EQ(StartThread(0), 1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    // Putting the marker back in each round makes the wait end on a newly stored time, not on that
    // of an earlier cycle.
    CycleTime = INT_MAX;
    ASSERT_TRUE(WaitUntil([] { return StredThread() != INT_MAX; }));
    EXPECT_GE(StredThread(), 0);
    // With the 300 ms sleep counted in, the time would be over this limit.
    EXPECT_LT(StredThread(), 250) << "the sleep is not part of it";
  }
  EXPECT_TRUE(sim.Log().empty());
}

// The thread's tasks in /proc, to see it wait.
std::set<std::string> Tasks() {
  std::set<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(e.path().filename());
  return out;
}
bool Sleeping(const std::string &task) {
  std::ifstream in("/proc/self/task/" + task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The state letter follows the task's name in parentheses. The name may hold a ')' itself, so
  // the last one is searched for.
  const size_t at = stat.rfind(')');
  // A task that has gone gives an empty string and counts as not sleeping.
  return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
}

TEST_F(PollTest, StopInTheMiddleOfAPhaseDropsWhatWasCollected) {
  sim.AddStation(FourTypes(3));  // group 0, tags 0..3
  sim.AddStation(FourTypes(4));  // group 1, tags 4..7
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(4));
  ASSERT_EQ(WriteInteger(1, 4321), 1);
  SetTimeOut(5);
  CycleTime = -7;
  sim.ClearLog();
  {
    // Collecting a write entry is the one step of a walk that waits, for
    // TegLock: holding it halts the walk with that entry in the batch.
    std::unique_lock teg(TegLock);
    // The poll thread's task is found as the difference between the lists before and after the
    // start.
    const auto before = Tasks();
    ASSERT_EQ(StartThread(0), 1);
    std::set<std::string> poller;
    for (const auto &t : Tasks())
      if (!before.count(t)) poller.insert(t);
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto &t : poller)
        if (!Sleeping(t)) return false;
      return true;
    }));
    // The stop is requested while the lock is still held, so the walk finds it as soon as it can
    // go on.
    StopThread();
  }
  ASSERT_TRUE(WaitUntil([] { return ThreadRun == 0; }));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(StredThread(), -7) << "no cycle was complete";
  EXPECT_EQ(WriteReq[1], 1) << "the dropped write stays queued";

  // The next run begins with group 1, in a batch of its own.
  SetAktivGrop(0, 0);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([&] { return !Requests().empty(); }));
  // Had the dropped entry stayed in the batch, the first frame would be a write to station 3. With
  // group 0 off, its queued write is not sent now either.
  EXPECT_EQ(Hex(Requests()[0]),
            Hex(RequestFrame(0xC1, 4, {1, 0, 1, 2, 2, 1, 4, 4, 1, 4, 8, 1})));
}

TEST_F(PollTest, ClosedPortFailsReadsAndKeepsWritesQueued) {
  sim.AddStation(FourTypes(3));
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  ASSERT_EQ(SetAddrValBad(1, &flag), 1);
  SetTimeOut(5);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(1) == 1; }));

  ASSERT_NE(Exit_COM(), 0);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(1) == 0; }));
  ASSERT_EQ(WriteInteger(1, 4321), 1);
  // Every failed read clears the flag; the second clearing comes after a
  // whole write phase.
  for (int i = 0; i < 2; ++i) {
    {
      std::lock_guard lock(TegLock);
      // The wait looks for 0, so a nonzero byte put here shows the next clearing. The lock is
      // given up before waiting, as the clearing needs it.
      flag = 9;
    }
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard lock(TegLock);
      return flag == 0;
    }));
  }
  // The write failed with the port closed: it is still queued, not acknowledged, and the station
  // keeps 1234.
  EXPECT_EQ(WriteReq[1], 1);
  EXPECT_EQ(GetWriteTeg(1), 0);
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 1234u);

  // The same poll thread goes on with the reopened port and sends the queued write; nothing is
  // written or started again.
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(WaitUntil([] { return GetWriteTeg(1) == 1; }));
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 4321u);
  EXPECT_TRUE(WaitUntil([] { return ValTegBad(1) == 1; }));
}

}  // namespace
