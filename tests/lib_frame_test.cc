// Reply checks, request bytes, and the ping and configuration queries.
#include <cstring>

#include "frame.h"
#include "serial.h"
#include "support.h"
#include "zentrik/zentrik.h"

namespace {

using zentrik::CheckData;
using zentrik::CheckHead;
using zentrik::ErrReg;
using zentrik::FindHead;
using zentrik::HeadPos;
using zentrik::RxBuf;

// Takes the place of a read from the port: fills RxBuf and ByteCount as the checks expect them.
// The rest of the buffer is zeroed, so remains of an earlier reply cannot satisfy a check. b must
// fit into RxBuf.
void Receive(const Bytes &b) {
  std::memset(RxBuf, 0, sizeof RxBuf);
  std::memcpy(RxBuf, b.data(), b.size());
  zentrik::ByteCount = int32_t(b.size());
}

TEST(ReplyCheck, FindHeadAcceptsOneToFourPreambleBytes) {
  // head is the index just behind the start byte 0x99, so one preamble byte gives 2 and four give
  // 5; 0 means no header was found.
  struct {
    const char *bytes;
    int head;
    int err;
  } cases[] = {
      {"FF 99", 2, ZENTRIK_OK},
      {"FF FF 99", 3, ZENTRIK_OK},
      {"FF FF FF 99", 4, ZENTRIK_OK},
      {"FF FF FF FF 99", 5, ZENTRIK_OK},
      {"FF FF FF FF FF 99", 0, ZENTRIK_ERR_START_BYTE},
      {"99 04", 0, ZENTRIK_ERR_PREAMBLE},
      {"FF 00 99", 0, ZENTRIK_ERR_START_BYTE},
  };
  for (const auto &c : cases) {
    Receive(FromHex(c.bytes));
    ErrReg = ZENTRIK_OK;
    // Preset to a position that no case expects, so a failure that left HeadPos unchanged would
    // show.
    HeadPos = 7;
    EXPECT_EQ(FindHead(), c.head) << c.bytes;
    EXPECT_EQ(HeadPos, c.head) << c.bytes;
    EXPECT_EQ(ErrReg, c.err) << c.bytes;
  }
}

TEST(ReplyCheck, HeaderAndDataChecksums) {
  // The header sum is 04 + 00 + 05 + 00 + 00 = 09; the second frame carries 08 and fails.
  Receive(FromHex("FF 99 04 00 05 00 00 09"));
  ErrReg = ZENTRIK_OK;
  ASSERT_EQ(FindHead(), 2);
  EXPECT_TRUE(CheckHead());
  Receive(FromHex("FF 99 04 00 05 00 00 08"));
  ASSERT_EQ(FindHead(), 2);
  EXPECT_FALSE(CheckHead());
  EXPECT_EQ(ErrReg, ZENTRIK_ERR_HEAD_SUM);

  Bytes data = Reply(2, 5, {1, 2, 3});
  Receive(data);
  ErrReg = ZENTRIK_OK;
  ASSERT_EQ(FindHead(), 5);
  EXPECT_TRUE(CheckHead());
  EXPECT_TRUE(CheckData());
  EXPECT_EQ(ErrReg, ZENTRIK_OK);
  // The last byte is the data checksum, so raising it by one spoils the data check and leaves the
  // header valid. The cast wraps FF to 00.
  data.back() = uint8_t(data.back() + 1);
  Receive(data);
  ASSERT_EQ(FindHead(), 5);
  EXPECT_TRUE(CheckHead());
  EXPECT_FALSE(CheckData());
  EXPECT_EQ(ErrReg, ZENTRIK_ERR_DATA_SUM);
}

TEST(ReplyCheck, DataLengthBeyondTheBufferFailsInsideIt) {
  // FF FF 99, code 2, length 0xFFFF, right header sum.
  Receive(FromHex("FF FF 99 02 00 05 FF FF 05"));
  ASSERT_EQ(FindHead(), 3);
  ASSERT_TRUE(CheckHead());
  // The header is valid, so only the data check can refuse the announced 65535 bytes, of which
  // none arrived.
  EXPECT_FALSE(CheckData());
  EXPECT_EQ(ErrReg, ZENTRIK_ERR_DATA_SUM);
}

class QueryTest : public LineTest {};

TEST_F(QueryTest, RequestBytesOfPingAndConfiguration) {
  Open();
  // An empty script entry is a request that gets no reply; here the request bytes matter, not the
  // results.
  sim.Script({});
  sim.Script({});
  EXPECT_EQ(OK_Noy_Kon(261), 0) << "only the low byte, 5, is sent";
  EXPECT_EQ(Conf_Kon(5), 0);
  auto rq = Requests();
  ASSERT_GE(rq.size(), 2u);
  // The checksum is the low byte of C0 + 05 + 80 = 0x145; for the configuration, C6 + 05 + 80 =
  // 0x14B.
  EXPECT_EQ(Hex(rq[0]), "FF FF FF FF 99 C0 05 80 00 00 45");
  EXPECT_EQ(Hex(rq[1]), "FF FF FF FF 99 C6 05 80 00 00 4B");
}

TEST_F(QueryTest, PingResults) {
  Open();
  // The result is the address found in the reply, not the one asked for: station 9 is pinged and
  // 200 comes back. A reply from address 0 also gives 0, and only the error code tells it from a
  // failure.
  struct {
    Bytes reply;
    int result;
    int err;
  } cases[] = {
      {FromHex("FF 99 04 00 05 00 00 09"), 5, ZENTRIK_OK},
      {Reply(4, 0, {}), 0, ZENTRIK_OK},
      {Reply(4, 200, {}, 1), 200, ZENTRIK_OK},
      {Reply(2, 7, {1}), 0, ZENTRIK_ERR_PING},
      {FromHex("FF 99 04 00 05 00 00"), 0, ZENTRIK_ERR_PING},
      {FromHex("FF 99 04 00 05 00 00 08"), 0, ZENTRIK_ERR_HEAD_SUM},
      {FromHex("FE 99 04 00 05 00 00 09"), 0, ZENTRIK_ERR_PREAMBLE},
      {{}, 0, ZENTRIK_ERR_PING},
  };
  for (const auto &c : cases) {
    sim.Script(c.reply);
    EXPECT_EQ(OK_Noy_Kon(9), c.result) << Hex(c.reply);
    EXPECT_EQ(ErrorCode(), c.err) << Hex(c.reply);
  }
}

TEST_F(QueryTest, ConfigurationFillsTheRecord) {
  sim.AddStation(FourTypes(3));
  Open();
  // 259 is 0x103, and its low byte 3 is the station asked.
  EXPECT_EQ(Conf_Kon(259), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_EQ(Size_Teg(), 4);
  EXPECT_EQ(Offset_Teg(), 0x1000);
  EXPECT_EQ(zentrik::KonCfg.Addr, 3);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(QueryTest, ConfigurationFieldsAreLittleEndianWords) {
  Open();
  sim.Script(Reply(2, 5, ConfigData(0x8123, 0xFEDC)));
  EXPECT_EQ(Conf_Kon(5), 1);
  // The casts undo the sign: 0x8123 is returned as -32477.
  EXPECT_EQ(uint16_t(Size_Teg()), 0x8123);
  EXPECT_EQ(uint16_t(Offset_Teg()), 0xFEDC);
  EXPECT_LT(Size_Teg(), 0) << "returned as a 16-bit signed number";
}

// Any data length is taken from a reply of 32 bytes or more whose checks
// hold; a field comes only from the data the reply carries.
TEST_F(QueryTest, ConfigurationOfAnyDataLengthFillsWhatItCarries) {
  Open();
  // Cuts the configuration data to n bytes or pads it with 0xEE, which would show up if padding
  // were taken for a field. With four preamble bytes the reply is 12 + n bytes long, so 20 data
  // bytes just reach the 32 needed.
  auto data = [](size_t n) {
    Bytes d = ConfigData(0x0123, 0x4567);
    d.resize(n, 0xEE);
    return d;
  };
  const struct {
    const char *what;
    Bytes reply;
    int size, offset;
  } cases[] = {
      {"20 data bytes", Reply(2, 5, data(20)), 0x0123, 0x4567},
      {"26 data bytes", Reply(2, 5, data(26)), 0x0123, 0x4567},
      {"27 data bytes", Reply(2, 5, data(27)), 0x0123, 0x4567},
      {"one preamble byte and 24 more", Reply(2, 5, data(24), 1), 0x0123, 0x4567},
      {"11 data bytes", Reply(2, 5, data(11)), 0x0123, 0},
      {"5 data bytes", Reply(2, 5, data(5)), 0, 0},
  };
  for (const auto &c : cases) {
    Bytes raw = c.reply;
    // Too short a reply is padded to the 32 bytes the query needs.
    if (raw.size() < 32) raw.resize(32, 0x00);
    sim.Script(raw);
    EXPECT_EQ(Conf_Kon(5), 1) << c.what;
    EXPECT_EQ(ErrorCode(), ZENTRIK_OK) << c.what;
    EXPECT_EQ(Size_Teg(), c.size) << c.what;
    EXPECT_EQ(Offset_Teg(), c.offset) << c.what;
  }
}

TEST_F(QueryTest, ConfigurationAttempts) {
  sim.AddStation(FourTypes(3));
  Open();
  // Fills the record first, so that the zeros after the failed query show it was emptied.
  ASSERT_EQ(Conf_Kon(3), 1);

  sim.ClearLog();
  sim.SetFaults(3, {.silent = true});
  EXPECT_EQ(Conf_Kon(3), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_CONFIG);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(Size_Teg(), 0) << "a failed query empties the record";
  EXPECT_EQ(Offset_Teg(), 0);

  sim.ClearLog();
  // Unlike in the batched transactions, the error of the failed first attempt is gone once a later
  // one succeeds.
  sim.SetFaults(3, {.bad_head_sum = true, .count = 1});
  EXPECT_EQ(Conf_Kon(3), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_EQ(Requests().size(), 2u);

  // When all attempts fail, a start byte or checksum failure keeps its own code, while a wrong
  // reply code or a cut reply gives the general configuration error.
  struct {
    zsim::Faults faults;
    int err;
  } last_attempt[] = {
      {{.bad_head_sum = true}, ZENTRIK_ERR_HEAD_SUM},
      {{.bad_data_sum = true}, ZENTRIK_ERR_DATA_SUM},
      {{.preamble = 5}, ZENTRIK_ERR_START_BYTE},
      {{.wrong_code = true}, ZENTRIK_ERR_CONFIG},
      {{.cut = 8}, ZENTRIK_ERR_CONFIG},
  };
  for (const auto &c : last_attempt) {
    sim.SetFaults(3, c.faults);
    EXPECT_EQ(Conf_Kon(3), 0);
    EXPECT_EQ(ErrorCode(), c.err);
  }
}

// Only a whole configuration reply of the station asked fills the record.
TEST_F(QueryTest, ConfigurationOfAnotherStationShortOrCutIsRefused) {
  Open();
  const Bytes good = Reply(2, 5, ConfigData(4, 0x1000));
  // Cut to 32 bytes behind a whole reply, whose rest RxBuf still holds.
  const Bytes cut(good.begin(), good.begin() + 32);
  struct {
    const char *what;
    Bytes reply;
    int err;
  } cases[] = {
      {"another station", Reply(2, 9, ConfigData(4, 0x1000)), 15},
      {"fewer than 32 bytes", Reply(2, 5, Bytes(14, 1)), 15},
      {"cut to 32 bytes", cut, 16},
  };
  for (const auto &c : cases) {
    // The good reply fills RxBuf to its full length. A check that looked only at the buffer would
    // then accept the cut reply, so the number of bytes received has to count.
    sim.Script(good);
    ASSERT_EQ(Conf_Kon(5), 1) << c.what;
    sim.ClearLog();
    for (int i = 0; i < 3; ++i) sim.Script(c.reply);
    EXPECT_EQ(Conf_Kon(5), 0) << c.what;
    EXPECT_EQ(ErrorCode(), c.err) << c.what;
    EXPECT_EQ(Requests().size(), 3u) << c.what;
    EXPECT_EQ(Size_Teg(), 0) << c.what;
  }
  // The two replies differ in size, 7 and 4, so the result shows which of them filled the record.
  sim.Script(Reply(2, 9, ConfigData(7, 0x1000)));
  sim.Script(good);
  EXPECT_EQ(Conf_Kon(5), 1) << "the next attempt gets the station's own";
  EXPECT_EQ(Size_Teg(), 4);
}

TEST_F(QueryTest, QueriesWithNoPortOpenCountNothing) {
  EXPECT_EQ(OK_Noy_Kon(3), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PING);
  EXPECT_EQ(Conf_Kon(3), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_CONFIG);
  EXPECT_TRUE(sim.Log().empty());
}

TEST_F(QueryTest, ReadRequestCarriesItsDataAndChecksum) {
  Open();
  // Announces one tag with its table at 0x1234, the address that the read request below must
  // carry.
  sim.Script(Reply(2, 5, ConfigData(1, 0x1234)));
  ASSERT_EQ(Conf_Kon(5), 1);
  sim.ClearLog();
  // Leaves all three attempts unanswered, so New_Grop fails and returns 1.
  sim.Script({});
  sim.Script({});
  sim.Script({});
  EXPECT_EQ(New_Grop(5), 1);
  auto rq = Requests();
  ASSERT_EQ(rq.size(), 3u);
  // The data 08 34 12 asks for 8 bytes at 0x1234. The header sum is the low byte of 0x149; the
  // data checksum goes on from it, 49 + 08 + 34 + 12 = 97.
  EXPECT_EQ(Hex(rq[0]), "FF FF FF FF 99 C1 05 80 03 00 49 08 34 12 97");
}

}  // namespace
