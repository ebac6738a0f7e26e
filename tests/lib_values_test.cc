// The tag value interface: validity and value getters, queued writes and
// their states, registered client variables, and what happens when a client
// call meets a write batch on the line.
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>

#include "frame.h"
#include "poll_engine.h"
#include "project.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using zentrik::AddReadEntry;
using zentrik::AddWriteEntry;
using zentrik::SendReadBatch;
using zentrik::SendWriteBatch;
using zentrik::TegLock;
using zentrik::TegSize;
using zentrik::TegType;
using zentrik::WriteDone;
using zentrik::WriteReq;
using zentrik::WriteValue;

// FourTypes(3): 0 Pump_On Boolean at 0x100, 1 Level Integer at 0x102 (1234),
// 2 Runtime Timer at 0x104, 3 Temperature_Tank Float at 0x108 (21.5).
class ValuesTest : public LineTest {
 protected:
  // The station must exist before ImportGroup asks it for its tags. The log is cleared last, so
  // the request counts in the tests start after the import traffic.
  void SetUp() override {
    sim.AddStation(FourTypes(3));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PatientReads());
    ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
    sim.ClearLog();
  }
  // Some tests start the poll thread; it has to end before the fixture it talks to is destroyed.
  void TearDown() override { zentrik::StopPollAndWait(); }

  // Runs one read batch on the test's own thread. The tags share the batch, so one fault on the
  // line hits them all, and the result can be checked as soon as this returns.
  static void Read(std::initializer_list<int> tegs) {
    for (int t : tegs) AddReadEntry(t);
    SendReadBatch();
  }
  // One write phase holding the tag, as the poll thread would run it.
  static void SendWrite(int t) {
    AddWriteEntry(t);
    SendWriteBatch();
  }
  // The pair is request first, acknowledgement second. The two loads are separate, so while the
  // poll thread runs they may come from different moments.
  static std::pair<int, int> State(int t) {
    return {WriteReq[t].load(), WriteDone[t].load()};
  }
  size_t WriteRequests() const {
    size_t n = 0;
    // Byte 5 of a request is its command code, and 0xC3 is the one for a write. The size test
    // keeps shorter frames from being read past their end.
    for (const Bytes &r : Requests()) n += r.size() > 5 && r[5] == 0xC3;
    return n;
  }
};

const std::pair<int, int> kIdle{0, 0}, kQueued{1, 0}, kDone{0, 1};

TEST_F(ValuesTest, ValidityFollowsTheLastReadOfTheTag) {
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ValTegBad(t), 0) << "fresh " << t;
  Read({0, 1, 2, 3});
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ValTegBad(t), 1) << "read " << t;
  EXPECT_EQ(ValTegInteger(1), 1234);

  // The new value 999 sits in the station while the reply has a broken checksum. If the library
  // stored data before checking it, ValTegInteger would already show 999 instead of 1234.
  sim.Poke(3, 0x102, 2, 999);
  sim.SetFaults(3, {.bad_data_sum = true});
  Read({0, 1});
  EXPECT_EQ(ValTegBad(0), 0);
  EXPECT_EQ(ValTegBad(1), 0);
  EXPECT_EQ(ValTegInteger(1), 1234) << "a failed read keeps the value";
  EXPECT_EQ(ValTegBad(2), 1) << "tags outside the failed batch keep theirs";
  EXPECT_EQ(ValTegBad(3), 1);

  // With the fault gone, one good read restores the validity and brings in the 999 that the failed
  // read had to leave out.
  sim.SetFaults(3, {});
  Read({1});
  EXPECT_EQ(ValTegBad(1), 1);
  EXPECT_EQ(ValTegInteger(1), 999);
}

// 0x8000 has the sign bit of a 16-bit number set. Widened with its sign it would come back as
// -32768; the getter has to fill the upper half with zeros.
TEST_F(ValuesTest, ValueOfTwoBytesWithTheTopBitSetIsPositive) {
  sim.Poke(3, 0x102, 2, 0x8000);
  Read({1});
  EXPECT_EQ(ValTegInteger(1), 32768);
}

TEST_F(ValuesTest, WriteFunctionsQueueTheLowBitsTheyTake) {
  // Two cuts are told apart. The write function first cuts to its own width: 70000 - 65536 = 4464
  // for WriteInteger. The batch then sends as many bytes as the tag is wide: WriteTimer on an
  // Integer queues 0x12345678 and the station gets 0x5678. The signalling NaN is there because
  // float arithmetic or a conversion on the way would typically set its quiet bit and change the
  // pattern.
  struct {
    const char *what;
    std::function<int32_t()> write;
    int teg;
    uint32_t queued;
    uint32_t station;  // the low TegSize bytes of it
  } cases[] = {
      {"WriteInteger 70000", [] { return WriteInteger(1, 70000); }, 1, 4464,
       4464},
      {"WriteInteger -1", [] { return WriteInteger(1, -1); }, 1, 65535, 65535},
      {"WriteBoolean -1", [] { return WriteBoolean(0, -1); }, 0, 255, 255},
      {"WriteBoolean 256", [] { return WriteBoolean(0, 256); }, 0, 0, 0},
      {"WriteTimer -1", [] { return WriteTimer(2, -1); }, 2, 0xFFFFFFFF,
       0xFFFFFFFF},
      {"WriteFloat 1.5", [] { return WriteFloat(3, 1.5f); }, 3, 0x3FC00000,
       0x3FC00000},
      {"WriteFloat -0", [] { return WriteFloat(3, -0.0f); }, 3, 0x80000000,
       0x80000000},
      {"WriteFloat signalling NaN",
       [] { return WriteFloat(3, std::bit_cast<float>(0x7F800001u)); }, 3,
       0x7F800001, 0x7F800001},
      {"WriteInteger on a Boolean", [] { return WriteInteger(0, 0x1234); }, 0,
       0x1234, 0x34},
      {"WriteTimer on an Integer", [] { return WriteTimer(1, 0x12345678); }, 1,
       0x12345678, 0x5678},
  };
  // Both arrays are indexed by tag number and repeat the layout of FourTypes.
  const int size[] = {1, 2, 4, 4};
  const uint16_t addr[] = {0x100, 0x102, 0x104, 0x108};
  for (const auto &c : cases) {
    // The filler differs from each expected result, so a write that never reaches the station
    // can't pass by finding the right value already there.
    sim.Poke(3, addr[c.teg], size[c.teg], 0x5A5A5A5A);
    EXPECT_EQ(c.write(), 1) << c.what;
    EXPECT_EQ(WriteValue[c.teg], c.queued) << c.what;
    // Rows reuse tags without a stop in between, so this also checks that a new write takes a tag
    // from done back to queued.
    EXPECT_EQ(State(c.teg), kQueued) << c.what;
    SendWrite(c.teg);
    EXPECT_EQ(sim.Peek(3, addr[c.teg], size[c.teg]), c.station) << c.what;
    EXPECT_EQ(GetWriteTeg(c.teg), 1) << c.what;
  }
  // The Integer fills 0x102 and 0x103, and the Timer starts at 0x104. Sending all four queued
  // bytes of the last row would spill into it. 0xFFFFFFFF was left there by the WriteTimer -1 row,
  // so a later Timer row would change what to expect here.
  EXPECT_EQ(sim.Peek(3, 0x104, 4), 0xFFFFFFFF)
      << "the Timer beside the Integer is not touched";
}

TEST_F(ValuesTest, FloatGettersReturnTheSameBits) {
  // The patterns are 21.5, minus zero, about -3.14159 and plus infinity. They are compared as bits
  // because minus zero equals zero as a float, which would hide a lost sign.
  for (uint32_t bits : {0x41AC0000u, 0x80000000u, 0xC0490FDBu, 0x7F800000u}) {
    sim.Poke(3, 0x108, 4, bits);
    Read({3});
    EXPECT_EQ(uint32_t(ValTegFloatC(3)), bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(ValTegFloatVB(3)), bits);
    // The getters of the other types don't convert or cut a Float tag; they hand out the same 32
    // bits.
    EXPECT_EQ(ValTegBoolean(3), ValTegFloatC(3));
    EXPECT_EQ(ValTegInteger(3), ValTegFloatC(3));
    EXPECT_EQ(ValTegTimer(3), ValTegFloatC(3));
  }
  EXPECT_EQ(ValTegFloatVB(3), std::bit_cast<float>(0x7F800000u));
}

TEST_F(ValuesTest, WriteStateMovesBetweenIdleQueuedAndDone) {
  // Each step starts on a line with no late reply to come.
  zentrik::LateMs = 0;
  EXPECT_EQ(State(1), kIdle);
  EXPECT_EQ(GetWriteTeg(1), 0);

  ASSERT_EQ(WriteInteger(1, 10), 1);
  EXPECT_EQ(State(1), kQueued);
  EXPECT_EQ(GetWriteTeg(1), 0);

  // The damaged reply gives no valid acknowledgement, so the request has to stay set and the next
  // batch can try again.
  sim.SetFaults(3, {.bad_head_sum = true});
  SendWrite(1);
  EXPECT_EQ(State(1), kQueued) << "a failed batch leaves it queued";

  sim.SetFaults(3, {});
  SendWrite(1);
  EXPECT_EQ(State(1), kDone);
  EXPECT_EQ(GetWriteTeg(1), 1);

  // The old acknowledgement must go as soon as a new value is queued, or a client asking now would
  // take the 10 written before for its 11.
  ASSERT_EQ(WriteInteger(1, 11), 1);
  EXPECT_EQ(State(1), kQueued) << "a write after Done queues again";
  EXPECT_EQ(GetWriteTeg(1), 0);

  // Here the stop withdraws a write still waiting; further down it meets one already acknowledged.
  // Both end in idle.
  EXPECT_EQ(StopWriteTeg(1), 1);
  EXPECT_EQ(State(1), kIdle);

  ASSERT_EQ(WriteInteger(1, 12), 1);
  SendWrite(1);
  ASSERT_EQ(State(1), kDone);
  EXPECT_EQ(StopWriteTeg(1), 1);
  EXPECT_EQ(State(1), kIdle) << "a stop clears the acknowledgement";
  EXPECT_EQ(GetWriteTeg(1), 0);
}

// What an acknowledgement does when the client acted on the tag around the
// time its entry was collected.
TEST_F(ValuesTest, ClientCallsAroundABatchOnTheLineAreNeverLost) {
  // The two hooks replay on one thread what a client could do beside the poll thread:
  // before_collect runs ahead of AddWriteEntry, while_on_line between collecting and sending. This
  // makes each interleaving certain instead of a matter of timing.
  struct {
    const char *what;
    std::function<void()> before_collect, while_on_line;
    std::pair<int, int> state;
  } cases[] = {
      {"nothing", [] {}, [] {}, kDone},
      {"newer value while on the line", [] {}, [] { WriteInteger(1, 200); },
       kQueued},
      {"withdrawn while on the line", [] {}, [] { StopWriteTeg(1); }, kIdle},
      {"withdrawn after the walk saw it, before it was collected",
       [] { StopWriteTeg(1); }, [] {}, kIdle},
      {"withdrawn and queued again while on the line", [] {},
       [] {
         // The request flag is 1 when the entry is collected and 1 again when the reply arrives,
         // so the flag alone can't show that the client acted in between. The acknowledgement of
         // 100 must not mark 200 as done.
         StopWriteTeg(1);
         WriteInteger(1, 200);
       },
       kQueued},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(WriteInteger(1, 100), 1);
    c.before_collect();
    AddWriteEntry(1);
    c.while_on_line();
    SendWriteBatch();
    EXPECT_EQ(State(1), c.state) << c.what;
    EXPECT_EQ(GetWriteTeg(1), c.state == kDone ? 1 : 0) << c.what;
    // Brings the tag back to idle, so the next row doesn't start with a request or an
    // acknowledgement of this one.
    StopWriteTeg(1);
  }
}

// The value is fixed when the entry is collected: the batch carries 100 although 200 is queued by
// then. The acknowledgement belongs to 100, so the tag stays queued and a second batch delivers
// 200.
TEST_F(ValuesTest, NewerValueWrittenDuringABatchGoesOutNextCycle) {
  ASSERT_EQ(WriteInteger(1, 100), 1);
  AddWriteEntry(1);
  ASSERT_EQ(WriteInteger(1, 200), 1);
  SendWriteBatch();
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 100u);
  ASSERT_EQ(State(1), kQueued);
  SendWrite(1);
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 200u);
  EXPECT_EQ(State(1), kDone);
}

TEST_F(ValuesTest, WriteWaitsWhileItsTagOrGroupIsNotPolled) {
  sim.AddStation(FourTypes(4));  // tags 4..7
  ASSERT_NO_FATAL_FAILURE(ImportGroup(4));
  // The two ways to stop polling are tested side by side: tag 1 is switched off by itself, tag 5
  // through its group. Tag 5 is the Level of station 4, the second of tags 4..7.
  SetAktivTeg(1, 0);
  SetAktivGrop(1, 0);
  ASSERT_EQ(WriteInteger(1, 4321), 1);
  ASSERT_EQ(WriteInteger(5, 8765), 1);
  SetTimeOut(5);
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  // Every cycle reads the other tags of station 3.
  ASSERT_TRUE(WaitUntil([&] { return Requests().size() >= 5; }));
  EXPECT_EQ(WriteRequests(), 0u);
  EXPECT_EQ(State(1), kQueued);
  EXPECT_EQ(State(5), kQueued);
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 1234u);
  EXPECT_EQ(sim.Peek(4, 0x102, 2), 1234u);

  // Nothing is written again here: the values queued while polling was off must go out by
  // themselves.
  SetAktivTeg(1, 1);
  SetAktivGrop(1, 1);
  EXPECT_TRUE(WaitUntil([] { return GetWriteTeg(1) == 1 && GetWriteTeg(5); }));
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 4321u);
  EXPECT_EQ(sim.Peek(4, 0x102, 2), 8765u);
}

TEST_F(ValuesTest, WriteQueuedTwiceBeforeItsTurnSendsOnlyTheLast) {
  ASSERT_EQ(WriteInteger(1, 111), 1);
  ASSERT_EQ(WriteInteger(1, 222), 1);
  SetTimeOut(5);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return GetWriteTeg(1) == 1; }));
  // The write is done, but the test waits for further requests, so that a second write of the same
  // tag would have time to appear in the count.
  ASSERT_TRUE(WaitUntil([&] { return Requests().size() >= 3; }));
  ASSERT_EQ(WriteRequests(), 1u);
  // The write leads the first cycle, ahead of the reads. Its data are the address 0x0102 with the
  // low byte first, the length 2, and 222 as the bytes 222 and 0.
  EXPECT_EQ(Hex(Requests()[0]),
            Hex(RequestFrame(0xC3, 3, {0x02, 0x01, 2, 222, 0})));
  EXPECT_EQ(sim.Peek(3, 0x102, 2), 222u);
}

TEST_F(ValuesTest, RegistrationTestsWidthAndType) {
  // Slots beyond the table, shaped by hand: one without a tag, two whose
  // type does not match the width.
  TegSize[151] = 1;
  // Slot 151 is one byte wide with a Float's type, slot 152 four bytes wide with a Boolean's. The
  // table below accepts a Boolean variable on 151, so width alone decides there, but refuses Timer
  // and Float on 152, where the type must match too.
  TegType[151] = 3;
  TegSize[152] = 4;
  TegType[152] = 0;
  using Reg = int32_t (*)(int32_t, void *);
  // The wrappers give five functions with different pointer types one signature. Their order is
  // shared with names and with the columns of fits, and the last one is the validity flag.
  const Reg regs[] = {
      [](int32_t t, void *a) {
        return SetAddrValBoolean(t, static_cast<unsigned char *>(a));
      },
      [](int32_t t, void *a) {
        return SetAddrValInteger(t, static_cast<int16_t *>(a));
      },
      [](int32_t t, void *a) {
        return SetAddrValTimer(t, static_cast<int32_t *>(a));
      },
      [](int32_t t, void *a) {
        return SetAddrValFloat(t, static_cast<float *>(a));
      },
      [](int32_t t, void *a) {
        return SetAddrValBad(t, static_cast<unsigned char *>(a));
      },
  };
  const char *names[] = {"Boolean", "Integer", "Timer", "Float", "Bad"};
  struct {
    int teg;
    int fits[5];
  } cases[] = {
      {0, {1, 0, 0, 0, 1}},   {1, {0, 1, 0, 0, 1}},   {2, {0, 0, 1, 0, 1}},
      {3, {0, 0, 0, 1, 1}},   {150, {0, 0, 0, 0, 0}}, {151, {1, 0, 0, 0, 1}},
      {152, {0, 0, 0, 0, 1}},
  };
  // The buffers are passed as int16_t, int32_t and float pointers, so they need the strictest
  // alignment of these.
  alignas(4) unsigned char before[4], mine[4];
  auto registered = [](int t, bool flag) -> void * {
    return flag ? static_cast<void *>(zentrik::BadFlagAddr[t])
                : zentrik::ValueAddr[t];
  };
  for (const auto &c : cases) {
    for (int r = 0; r < 5; ++r) {
      const bool flag = r == 4;
      // Both addresses are set afresh for each call, so a refusal, or a write to the wrong table,
      // shows as a change from a known start.
      zentrik::ValueAddr[c.teg] = before;
      zentrik::BadFlagAddr[c.teg] = before;
      EXPECT_EQ(regs[r](c.teg, mine), c.fits[r]) << names[r] << " on " << c.teg;
      EXPECT_EQ(registered(c.teg, flag), c.fits[r] ? mine : before)
          << names[r] << " on " << c.teg << ": a refusal keeps the old one";
      EXPECT_EQ(registered(c.teg, !flag), before)
          << names[r] << " on " << c.teg << ": the other one is not touched";
    }
    // The buffers live on this test's stack. An address left registered would let a later read
    // write through a dangling pointer.
    zentrik::ValueAddr[c.teg] = nullptr;
    zentrik::BadFlagAddr[c.teg] = nullptr;
  }
}

TEST_F(ValuesTest, RegisteredVariableFollowsReadsUntilRemoved) {
  int16_t level = 0, other = 0;
  // 9 is neither of the two flag values, so finding 1 later proves that the read stored it.
  unsigned char good = 9;
  ASSERT_EQ(SetAddrValInteger(1, &level), 1);
  ASSERT_EQ(SetAddrValBad(1, &good), 1);
  // A Timer variable is four bytes and the variable here has two, so the cast is harmless only
  // because the call must refuse the address.
  EXPECT_EQ(SetAddrValTimer(1, reinterpret_cast<int32_t *>(&other)), 0);
  Read({1});
  EXPECT_EQ(level, 1234) << "the refused registration kept the first one";
  EXPECT_EQ(good, 1);

  // Address 0 removes, as the kill functions do.
  sim.Poke(3, 0x102, 2, 999);
  EXPECT_EQ(SetAddrValInteger(1, nullptr), 1);
  EXPECT_EQ(SetAddrValBad(1, nullptr), 1);
  Read({1});
  EXPECT_EQ(level, 1234);
  EXPECT_EQ(good, 1);
  // The tag itself still follows the station; just the copy into the client's variable has ended.
  EXPECT_EQ(ValTegInteger(1), 999);

  ASSERT_EQ(SetAddrValInteger(1, &other), 1);
  ASSERT_EQ(SetAddrValBad(1, &good), 1);
  EXPECT_EQ(KillAddrValTeg(1), 1);
  EXPECT_EQ(KillAddrValBad(1), 1);
  sim.Poke(3, 0x102, 2, 777);
  Read({1});
  // The variable was registered and removed before it received a value, so 777 must not arrive in
  // it.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(good, 1);
}

// The tables and the registrations, byte for byte.
Bytes SnapshotWithRegistrations() {
  Bytes b(zentrik::kImageSize);
  zentrik::EncodeImage(b.data());
  std::lock_guard lock(TegLock);
  const auto *v = reinterpret_cast<const uint8_t *>(zentrik::ValueAddr);
  const auto *f = reinterpret_cast<const uint8_t *>(zentrik::BadFlagAddr);
  b.insert(b.end(), v, v + sizeof zentrik::ValueAddr);
  b.insert(b.end(), f, f + sizeof zentrik::BadFlagAddr);
  const auto *q = reinterpret_cast<const uint8_t *>(zentrik::WriteSeq);
  b.insert(b.end(), q, q + sizeof zentrik::WriteSeq);
  return b;
}

TEST_F(ValuesTest, IndicesOutsideTheTableAreAnsweredWithZero) {
  // Tag 1 gets a value, a queued write and a registered variable first. An index wrongly cut down
  // to 1 would then answer 1234 instead of 0, or replace the queued 5.
  Read({0, 1, 2, 3});
  ASSERT_EQ(WriteInteger(1, 5), 1);
  unsigned char b = 0;
  int16_t i = 0;
  int32_t tm = 0;
  float f = 0;
  ASSERT_EQ(SetAddrValInteger(1, &i), 1);
  const Bytes before = SnapshotWithRegistrations();
  // 257 and 65537 name tag 1 when cut to 8 or 16 bits.
  for (int32_t t : {-1, 200, 257, 65537, INT_MIN, INT_MAX}) {
    EXPECT_EQ(ValTegBad(t), 0) << t;
    EXPECT_EQ(ValTegBoolean(t), 0) << t;
    EXPECT_EQ(ValTegInteger(t), 0) << t;
    EXPECT_EQ(ValTegTimer(t), 0) << t;
    EXPECT_EQ(ValTegFloatC(t), 0) << t;
    // Compared as bits, since minus zero would pass a float comparison with 0.
    EXPECT_EQ(std::bit_cast<uint32_t>(ValTegFloatVB(t)), 0u) << t;
    EXPECT_EQ(WriteBoolean(t, 1), 0) << t;
    EXPECT_EQ(WriteInteger(t, 1), 0) << t;
    EXPECT_EQ(WriteTimer(t, 1), 0) << t;
    EXPECT_EQ(WriteFloat(t, 1), 0) << t;
    EXPECT_EQ(StopWriteTeg(t), 0) << t;
    EXPECT_EQ(GetWriteTeg(t), 0) << t;
    EXPECT_EQ(SetAddrValBoolean(t, &b), 0) << t;
    EXPECT_EQ(SetAddrValInteger(t, &i), 0) << t;
    EXPECT_EQ(SetAddrValTimer(t, &tm), 0) << t;
    EXPECT_EQ(SetAddrValFloat(t, &f), 0) << t;
    EXPECT_EQ(SetAddrValBad(t, &b), 0) << t;
    EXPECT_EQ(KillAddrValTeg(t), 0) << t;
    EXPECT_EQ(KillAddrValBad(t), 0) << t;
  }
  // Return values alone don't prove that a refused call left the tables as they were; the byte
  // comparison does.
  EXPECT_TRUE(SnapshotWithRegistrations() == before);
}

}  // namespace
