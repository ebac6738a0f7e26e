// The batched read and write transactions, called straight from the test
// thread with no poll thread running, against the simulator and scripted
// replies.
#include <algorithm>
#include <cstring>

#include "frame.h"
#include "poll_engine.h"
#include "serial.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using zentrik::AddReadEntry;
using zentrik::AddWriteEntry;
using zentrik::ErrReg;
using zentrik::PollBatch;
using zentrik::RxBuf;
using zentrik::SendReadBatch;
using zentrik::SendWriteBatch;
using zentrik::TegGood;
using zentrik::TegSize;
using zentrik::TegType;
using zentrik::TegValue;
using zentrik::WriteDone;
using zentrik::WriteReq;

constexpr int32_t kErrBefore = 42;  // no failure code, so a change shows
// None of the replies in these tests carries this value, so a tag that still holds it was not
// stored to.
constexpr uint32_t kOld = 0xDEADBEEF;

// Each tag gets a client quality byte in flag besides the library's own TegGood, so both ways of
// reporting an outcome are checked together.
class BatchTest : public ThreeTagTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base; the macro ends this SetUp too.
    ASSERT_NO_FATAL_FAILURE(ThreeTagTest::SetUp());
    for (int t = 0; t < 3; ++t) ASSERT_EQ(SetAddrValBad(t, &flag[t]), 1);
    // The tests count requests, so none from the setup may remain in the log.
    sim.ClearLog();
  }

  // A state that neither outcome of a read leaves behind.
  void Preset() {
    for (int t = 0; t < 3; ++t) {
      TegValue[t] = kOld;
      TegGood[t] = 7;
      flag[t] = 0x77;
    }
    ErrReg = kErrBefore;
  }

  // Success and failure must both empty the batch, or the next entries would be added behind those
  // already handled.
  void ExpectEmptyBatch(const char *what) {
    EXPECT_EQ(PollBatch.BatchCount, 0) << what;
    EXPECT_EQ(PollBatch.BatchLen, 0) << what;
  }

  // The seven data bytes are split by tag size, low byte first: A5 is tag 0, 34 12 is tag 1 and EF
  // CD AB 89 is tag 2. ValTegBad returns 1, not 0, for a good value.
  void ExpectGood(const char *what) {
    EXPECT_EQ(TegValue[0], 0xA5u) << what;
    EXPECT_EQ(TegValue[1], 0x1234u) << what;
    EXPECT_EQ(TegValue[2], 0x89ABCDEFu) << what;
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(ValTegBad(t), 1) << what << ", tag " << t;
      EXPECT_EQ(flag[t], 1) << what << ", tag " << t;
    }
  }

  // A failed read sets the quality to 0 but keeps the value held before, so only the quality tells
  // a client that the value is old.
  void ExpectBad(const char *what) {
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(TegGood[t], 0) << what << ", tag " << t;
      EXPECT_EQ(flag[t], 0) << what << ", tag " << t;
      EXPECT_EQ(TegValue[t], kOld) << what << ", tag " << t;
    }
  }

  uint8_t flag[3] = {};
};

// err is what ErrorCode gives after the whole transaction. A check that failed in the first
// attempt stays there even when the second succeeds, so good can go together with a failure code.
struct ReadCase {
  const char *what;
  zsim::Faults faults;
  std::vector<Bytes> script;  // replies sent before the station's own
  size_t requests;
  bool good;
  int err;
};

Bytes WithFirst(uint8_t b, Bytes rest) {
  rest.insert(rest.begin(), b);
  return rest;
}

// Code 2, data length 0xFFFF with the right header sum, padded to the
// read count.
Bytes EndlessReply(size_t count) {
  // The header sum is the low byte of 02 + 00 + 05 + FF + FF = 0x205, hence the final 05.
  Bytes b = FromHex("FF FF FF FF 99 02 00 05 FF FF 05");
  b.resize(count, 0);
  return b;
}

TEST_F(BatchTest, ReadReplyChecksAndAttempts) {
  // The cases run back to back, each on a line with no late reply to come.
  zentrik::LateMs = 0;
  // The full reply for the three tags is 19 bytes: 4 preamble, 1 start, 6 header, 7 data and 1
  // checksum. Up to three may be missing, so one preamble byte is enough: 16 bytes are checked, 15
  // are given up at once. A reply that fails on preamble, start byte or a checksum is asked for
  // once more; one that passes these but has the wrong code, length or station ends the
  // transaction after one request.
  const ReadCase cases[] = {
      {"healthy", {}, {}, 1, true, kErrBefore},
      {"one 0xFF before the start byte (e - 3 bytes)", {.preamble = 1}, {}, 1,
       true, kErrBefore},
      {"two 0xFF", {.preamble = 2}, {}, 1, true, kErrBefore},
      {"e - 4 bytes", {.preamble = 1, .cut = 1}, {}, 1, false, kErrBefore},
      {"no reply", {.silent = true}, {}, 1, false, kErrBefore},
      {"a plain acknowledgement is too short", {.wrong_code = true}, {}, 1,
       false, kErrBefore},
      {"data checksum wrong twice", {.bad_data_sum = true}, {}, 2, false,
       ZENTRIK_ERR_DATA_SUM},
      {"data checksum wrong once", {.bad_data_sum = true, .count = 1}, {}, 2,
       true, ZENTRIK_ERR_DATA_SUM},
      {"header checksum wrong twice", {.bad_head_sum = true}, {}, 2, false,
       ZENTRIK_ERR_HEAD_SUM},
      {"five 0xFF", {.preamble = 5}, {}, 2, false, ZENTRIK_ERR_START_BYTE},
      {"no 0xFF first, then healthy", {},
       {WithFirst(0x00, Reply(2, 5, kValues))}, 2, true, ZENTRIK_ERR_PREAMBLE},
      {"acknowledgement of full length", {}, {Reply(4, 5, Bytes(7, 0x11))}, 1,
       false, kErrBefore},
      {"one data byte short", {}, {Reply(2, 5, Bytes(6, 0x11))}, 1, false,
       kErrBefore},
      {"length past the buffer", {}, {EndlessReply(19), EndlessReply(19)}, 2,
       false, ZENTRIK_ERR_DATA_SUM},
      {"another station's address in H2", {}, {Reply(2, 9, kValues)}, 1, false,
       kErrBefore},
  };
  for (const ReadCase &c : cases) {
    sim.SetFaults(kStation, c.faults);
    for (const Bytes &s : c.script) sim.Script(s);
    // Needed before each case, because the tags and ErrReg still hold the outcome of the case
    // before.
    Preset();
    sim.ClearLog();
    ReadThree();
    EXPECT_EQ(Requests().size(), c.requests) << c.what;
    if (c.good)
      ExpectGood(c.what);
    else
      ExpectBad(c.what);
    EXPECT_EQ(ErrorCode(), c.err) << c.what;
    ExpectEmptyBatch(c.what);
  }
}

struct WriteCase {
  const char *what;
  zsim::Faults faults;
  std::vector<Bytes> script;
  size_t requests;
  // When false, the request must still be pending afterwards, so that a later batch can carry it
  // again.
  bool acknowledged;
  int err;
};

TEST_F(BatchTest, WriteReplyChecksAndAttempts) {
  // The cases run back to back, each on a line with no late reply to come.
  zentrik::LateMs = 0;
  // An acknowledgement is 11 bytes with four preamble bytes and 8 with one; a shorter reply is
  // given up after one request. Other refused replies are asked for again, up to three requests in
  // all. A wrong code, length or station leaves ErrReg alone; the header sum and start byte checks
  // set it.
  const WriteCase cases[] = {
      {"healthy", {}, {}, 1, true, kErrBefore},
      {"one 0xFF (8 bytes)", {.preamble = 1}, {}, 1, true, kErrBefore},
      {"7 bytes: given up", {.preamble = 1, .cut = 1}, {}, 1, false,
       kErrBefore},
      {"no reply: given up", {.silent = true}, {}, 1, false, kErrBefore},
      {"data replies", {.wrong_code = true}, {}, 3, false, kErrBefore},
      {"acknowledged in the third attempt", {.wrong_code = true, .count = 2},
       {}, 3, true, kErrBefore},
      {"header checksum wrong", {.bad_head_sum = true}, {}, 3, false,
       ZENTRIK_ERR_HEAD_SUM},
      {"header checksum wrong once", {.bad_head_sum = true, .count = 1}, {}, 2,
       true, ZENTRIK_ERR_HEAD_SUM},
      {"five 0xFF", {.preamble = 5}, {}, 3, false, ZENTRIK_ERR_START_BYTE},
      {"acknowledgement carrying data", {}, {Reply(4, 5, {0})}, 2, true,
       kErrBefore},
      {"another station's address in H2: asked again", {}, {Reply(4, 9)}, 2,
       true, kErrBefore},
  };
  // Each case writes its own number, so a request carrying the value of an earlier case would
  // show. The first is 1001, 0x03E9, sent as E9 03.
  int value = 1000;
  for (const WriteCase &c : cases) {
    sim.SetFaults(kStation, c.faults);
    for (const Bytes &s : c.script) sim.Script(s);
    ASSERT_EQ(WriteInteger(1, ++value), 1);
    ErrReg = kErrBefore;
    sim.ClearLog();
    AddWriteEntry(1);
    SendWriteBatch();
    const auto rq = Requests();
    EXPECT_EQ(rq.size(), c.requests) << c.what;
    const Bytes sent = RequestFrame(
        0xC3, kStation, {32, 0, 2, uint8_t(value), uint8_t(value >> 8)});
    // A retry must repeat the request byte for byte, with the same entry and value.
    for (const Bytes &r : rq) EXPECT_EQ(Hex(r), Hex(sent)) << c.what;
    EXPECT_EQ(WriteReq[1], c.acknowledged ? 0 : 1) << c.what;
    EXPECT_EQ(GetWriteTeg(1), c.acknowledged ? 1 : 0) << c.what;
    EXPECT_EQ(ErrorCode(), c.err) << c.what;
    ExpectEmptyBatch(c.what);
  }
}

TEST_F(BatchTest, AcknowledgementCompletesEveryEntry) {
  ASSERT_EQ(WriteInteger(1, 7), 1);
  ASSERT_EQ(WriteBoolean(0, 1), 1);
  ASSERT_EQ(WriteTimer(2, 9), 1);
  // Two spoiled acknowledgements use up the first two attempts. The third one completes all three
  // tags together, whatever their order in the batch.
  sim.SetFaults(kStation, {.bad_head_sum = true, .count = 2});
  for (int t : {1, 0, 2}) AddWriteEntry(t);
  SendWriteBatch();
  EXPECT_EQ(Requests().size(), 3u);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(WriteReq[t], 0) << t;
    EXPECT_EQ(WriteDone[t], 1) << t;
  }
  EXPECT_EQ(sim.Peek(kStation, 32, 2), 7u);
  EXPECT_EQ(sim.Peek(kStation, 16, 1), 1u);
  EXPECT_EQ(sim.Peek(kStation, 48, 4), 9u);
}

TEST_F(BatchTest, ValuesAreZeroExtended) {
  sim.Poke(kStation, 16, 1, 0xFF);
  sim.Poke(kStation, 32, 2, 0xFFFF);
  sim.Poke(kStation, 48, 4, 0xFFFFFFFF);
  ReadThree();
  EXPECT_EQ(TegValue[0], 255u);
  EXPECT_EQ(TegValue[1], 65535u);
  EXPECT_EQ(TegValue[2], 0xFFFFFFFFu);
  // The getters do not extend the sign of the narrow types: an integer of -1 comes back as 65535,
  // so a client has to narrow it to 16 bits itself. A timer fills all 32 bits, and the same
  // pattern reads as -1.
  EXPECT_EQ(ValTegBoolean(0), 255);
  EXPECT_EQ(ValTegInteger(1), 65535);
  EXPECT_EQ(ValTegTimer(2), -1);
}

// Client variables laid out with guard bytes around them.
struct ClientMemory {
  // Bytes 1, 6 to 7, 12 to 15, 17, 19 and 21 belong to variables; the others are guards and must
  // keep 0xEE.
  ClientMemory() { std::memset(mem, 0xEE, sizeof mem); }
  unsigned char *Bool() { return mem + 1; }
  int16_t *Int() { return reinterpret_cast<int16_t *>(mem + 6); }
  int32_t *Timer() { return reinterpret_cast<int32_t *>(mem + 12); }
  // A guard byte follows each flag, so a flag stored wider than one byte shows.
  unsigned char *Flag(int t) { return mem + 17 + 2 * t; }
  // What the memory holds after reads that stored these bytes.
  static Bytes After(uint8_t b, uint16_t i, uint32_t tm, uint8_t flag) {
    // The expected bytes are laid out low byte first, as a little-endian machine stores them.
    Bytes m(24, 0xEE);
    m[1] = b;
    m[6] = uint8_t(i);
    m[7] = uint8_t(i >> 8);
    for (int k = 0; k < 4; ++k) m[12 + k] = uint8_t(tm >> (8 * k));
    for (int t = 0; t < 3; ++t) m[17 + 2 * t] = flag;
    return m;
  }
  Bytes Now() const { return Bytes(mem, mem + sizeof mem); }

  // With the array aligned to 8, offsets 6 and 12 are properly aligned for the 16-bit and 32-bit
  // variables.
  alignas(8) unsigned char mem[24];
};

TEST_F(BatchTest, ClientVariablesReceiveExactlyTheirWidth) {
  ClientMemory m;
  ASSERT_EQ(SetAddrValBoolean(0, m.Bool()), 1);
  ASSERT_EQ(SetAddrValInteger(1, m.Int()), 1);
  ASSERT_EQ(SetAddrValTimer(2, m.Timer()), 1);
  // Moves the quality flags from the fixture into the guarded memory.
  for (int t = 0; t < 3; ++t) ASSERT_EQ(SetAddrValBad(t, m.Flag(t)), 1);

  ReadThree();
  EXPECT_EQ(Hex(m.Now()),
            Hex(ClientMemory::After(0xA5, 0x1234, 0x89ABCDEF, 1)));

  // A failed read clears the flags and leaves the variables alone.
  sim.Poke(kStation, 32, 2, 0x5555);
  // The reply now carries 0x5555 for tag 1, so finding 0x1234 afterwards shows that nothing is
  // stored before the data checksum holds.
  sim.SetFaults(kStation, {.bad_data_sum = true});
  ReadThree();
  EXPECT_EQ(Hex(m.Now()),
            Hex(ClientMemory::After(0xA5, 0x1234, 0x89ABCDEF, 0)));
}

TEST_F(BatchTest, StationOfABatchIsThatOfItsFirstEntry) {
  sim.AddStation(FourTypes(7));  // tags 3..6
  ASSERT_NO_FATAL_FAILURE(ImportGroup(7));
  sim.ClearLog();
  // A frame names a single station, so the second entry goes to station 7 as well although its tag
  // belongs to station 5. Whoever fills a batch must keep to one station.
  AddReadEntry(4);  // station 7, 2 bytes at 0x0102
  AddReadEntry(1);  // station 5, 2 bytes at 32
  SendReadBatch();
  ASSERT_EQ(WriteInteger(1, 0x0102), 1);
  ASSERT_EQ(WriteInteger(4, 0x0304), 1);
  AddWriteEntry(1);
  AddWriteEntry(4);
  SendWriteBatch();
  const auto rq = Requests();
  ASSERT_EQ(rq.size(), 2u);
  // A read entry is size, address low, address high; a write entry is address low, address high,
  // size, then the value bytes.
  EXPECT_EQ(Hex(rq[0]), Hex(RequestFrame(0xC1, 7, {2, 0x02, 0x01, 2, 32, 0})));
  EXPECT_EQ(Hex(rq[1]), Hex(RequestFrame(0xC3, kStation,
                                         {32, 0, 2, 0x02, 0x01, 0x02, 0x01, 2,
                                          0x04, 0x03})));
}

TEST_F(BatchTest, EmptyBatchSendsNothingAndChangesNoTag) {
  // Starts from good tags and, below, a pending write, so an empty batch that touched either would
  // show.
  ReadThree();
  ASSERT_EQ(WriteInteger(1, 5), 1);
  ErrReg = kErrBefore;
  sim.ClearLog();
  SendReadBatch();
  SendWriteBatch();
  EXPECT_TRUE(sim.Log().empty());
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(TegGood[t], 1) << t;
    EXPECT_EQ(flag[t], 1) << t;
  }
  EXPECT_EQ(WriteReq[1], 1);
  EXPECT_EQ(WriteDone[1], 0);
  EXPECT_EQ(ErrorCode(), kErrBefore);
  ExpectEmptyBatch("empty");
}

TEST_F(BatchTest, ClosedPortFailsReadsAndKeepsWrites) {
  ReadThree();
  ASSERT_NE(Exit_COM(), 0);
  sim.ClearLog();
  ASSERT_EQ(WriteInteger(1, 5), 1);
  Preset();
  // A write that cannot be sent is not dropped: its request stays pending, whereas the read marks
  // its tags bad.
  AddWriteEntry(1);
  SendWriteBatch();
  ReadThree();
  ExpectBad("port closed");
  EXPECT_EQ(WriteReq[1], 1);
  EXPECT_EQ(WriteDone[1], 0);
  EXPECT_EQ(ErrorCode(), kErrBefore);
  EXPECT_TRUE(sim.Log().empty());
}

// The stale rest of RxBuf holds the tail of a long reply, so its data
// checksum would be right wherever it lies inside the buffer; but only the
// bytes asked for arrived, so the data check fails, twice.
TEST_F(BatchTest, AnnouncedLengthPastTheReceivedBytesFailsTheDataCheck) {
  // The checksum of a reply with n data bytes lies at index 11 + n: 529 for n = 518, the last of
  // the 530 bytes, and 530 for n = 519.
  struct {
    int n;
    size_t requests;
    int err;
  } cases[] = {
      {8, 2, ZENTRIK_ERR_DATA_SUM},    // one byte more than asked
      {100, 2, ZENTRIK_ERR_DATA_SUM},
      {518, 2, ZENTRIK_ERR_DATA_SUM},  // its checksum is the last byte of RxBuf
      {519, 2, ZENTRIK_ERR_DATA_SUM},  // its checksum would lie past RxBuf
  };
  ClientMemory m;
  ASSERT_EQ(SetAddrValInteger(1, m.Int()), 1);
  for (const auto &c : cases) {
    Bytes data(size_t(c.n));
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x11 + i * 7);
    const Bytes reply = Reply(2, kStation, data);
    Preset();
    std::memset(RxBuf, 0, sizeof RxBuf);
    // The copy stops at the end of the buffer, because the reply for n = 519 is 531 bytes long.
    std::memcpy(RxBuf, reply.data(), std::min(reply.size(), sizeof RxBuf));
    for (size_t k = 0; k < c.requests; ++k) sim.Script(reply);
    sim.ClearLog();
    ReadThree();
    EXPECT_EQ(Requests().size(), c.requests) << c.n;
    ExpectBad(std::to_string(c.n).c_str());
    EXPECT_EQ(ErrorCode(), c.err) << c.n;
    EXPECT_EQ(Hex(m.Now()), Hex(Bytes(24, 0xEE))) << c.n;
  }
}

// A load or import may change a tag between the collection of its entry and
// the reply; a client registers for the new width.
TEST_F(BatchTest, WidthChangedUnderACollectedEntryNeverOverrunsTheVariable) {
  ClientMemory m;
  AddReadEntry(1);  // 2 bytes
  // From here on the tag is one byte wide, while the entry already collected still asks for two.
  TegType[1] = ZENTRIK_TYPE_BOOLEAN;
  TegSize[1] = 1;
  ASSERT_EQ(SetAddrValBoolean(1, m.Bool()), 1);
  SendReadBatch();
  ASSERT_EQ(Requests().size(), 1u);
  // mem[1], the variable itself, is left unchecked; what matters is that the bytes around it stay
  // untouched.
  const Bytes now = m.Now();
  EXPECT_EQ(Hex(Bytes(now.begin() + 2, now.end())), Hex(Bytes(22, 0xEE)));
  EXPECT_EQ(now[0], 0xEE);
}

TEST_F(BatchTest, EntryOfSizeZeroFailsTheWholeBatch) {
  constexpr int kFree = 150;  // a free slot: size 0
  ASSERT_EQ(TegSize[kFree], 0);
  Preset();
  AddReadEntry(0);
  AddReadEntry(kFree);
  AddReadEntry(2);
  // The reply has exactly the five data bytes that sizes 1, 0 and 4 add up to, so its length
  // cannot be the reason for the failure.
  sim.Script(Reply(2, kStation, {0xA5, 0xEF, 0xCD, 0xAB, 0x89}));
  SendReadBatch();
  const auto rq = Requests();
  ASSERT_EQ(rq.size(), 1u);
  EXPECT_EQ(Hex(rq[0]), Hex(RequestFrame(0xC1, kStation,
                                         {1, 16, 0, 0, 0, 0, 4, 48, 0})));
  for (int t : {0, kFree, 2}) EXPECT_EQ(TegGood[t], 0) << t;
  EXPECT_EQ(flag[0], 0);
  EXPECT_EQ(flag[2], 0);
  EXPECT_EQ(TegValue[2], kOld) << "nothing past the empty entry is stored";
}

}  // namespace
