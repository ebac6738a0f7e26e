// Importing a station's tags as a group, against the simulator and against
// hand-built replies.
#include <cstring>
#include <string>

#include "frame.h"
#include "project.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using zentrik::TegAddr;
using zentrik::TegKon;
using zentrik::TegName;
using zentrik::TegNameLen;
using zentrik::TegSize;

// The string is built from the returned length, not by looking for a terminator, so a wrong stored
// length shows in the comparison.
std::string NameOf(int teg) {
  unsigned char buf[ZENTRIK_NAME_LEN + 1];
  const int n = StringNameTeg(teg, buf);
  return std::string(reinterpret_cast<char *>(buf), size_t(n));
}

// Tag i is named after station and index, lies at 0x0100 + 2 * i and holds i. Tag 9 of station 2
// is "S2_9" at 0x0112, so a name read back tells which station and which position it came from.
zsim::StationDef Numbered(uint8_t addr, int tags) {
  zsim::StationDef def{addr, {}};
  for (int i = 0; i < tags; ++i)
    def.tags.push_back({"S" + std::to_string(addr) + "_" + std::to_string(i),
                        zsim::Type::Integer, uint16_t(0x0100 + 2 * i),
                        uint32_t(i)});
  return def;
}

// An 8-byte descriptor: name address, value address, type flags.
Bytes Desc(uint16_t name_at, uint16_t var_at, uint8_t flags) {
  // Both addresses go low byte first and the flags are at offset 6. The 0x5A bytes are filler the
  // import must not use. Desc(0x2000, 0x0234, 2) gives 00 20 34 02 5A 5A 02 5A.
  return {uint8_t(name_at), uint8_t(name_at >> 8), uint8_t(var_at),
          uint8_t(var_at >> 8), 0x5A, 0x5A, flags, 0x5A};
}

class ImportTest : public LineTest {
 protected:
  // Sets the error register to 1 with the port left open.
  void MarkErrReg() {
    // A refused open leaves its code behind without touching the open port. Tests use it as a
    // mark: a later ZENTRIK_OK means the call cleared the register, and the same code means it was
    // left alone.
    ASSERT_EQ(Ini_COM(3, 9600), 0);
    ASSERT_EQ(ErrorCode(), ZENTRIK_ERR_NCOM);
    ASSERT_NE(GetCOMIni(), 0);
  }
  // Answers the query from a script, so no simulated station is needed. The reply gives the tag
  // count and 0x1000 as the address of the descriptors.
  void Configure(uint8_t station, uint16_t tags) {
    sim.Script(Reply(2, station, ConfigData(tags, 0x1000)));
    ASSERT_EQ(Conf_Kon(station), 1);
  }
};

TEST_F(ImportTest, ImportsEveryTypeIntoCleanSlots) {
  sim.AddStation(FourTypes(3));
  // Only the two low bits of the flags are the type.
  sim.Poke(3, 0x1000 + 8 * 1 + 6, 1, 0xFD);
  // The flags are byte 6 of an 8-byte descriptor. 0xFD & 3 is 1 for tag 1 and 0xFF & 3 is 3 for
  // tag 3, the types these tags already had.
  sim.Poke(3, 0x1000 + 8 * 3 + 6, 1, 0xFF);
  Open();
  PatientReads();
  // Free slots may hold leftovers and even registrations; an import must
  // not carry any of them into its new tags.
  uint32_t client = 0;
  unsigned char flag = 0;
  for (int t = 0; t < 4; ++t) {
    zentrik::TegAktiv[t] = 0;
    zentrik::TegGood[t] = 1;
    zentrik::TegValue[t] = 0xDEADBEEF;
    zentrik::WriteReq[t] = 1;
    zentrik::WriteDone[t] = 1;
    zentrik::WriteValue[t] = 0xCAFE;
    zentrik::TegType[t] = ZENTRIK_TYPE_TIMER;
    TegSize[t] = 4;
    TegNameLen[t] = 16;
    for (auto &b : TegName[t]) b = 'x';
    // Registers addresses of this test's variables in slots not yet in use. The import must clear
    // them, or polling the new tags would write to memory of an earlier owner.
    ASSERT_EQ(SetAddrValTimer(t, reinterpret_cast<int32_t *>(&client)), 1);
    ASSERT_EQ(SetAddrValBad(t, &flag), 1);
  }
  // 259 is 256 + 3, so its low byte is station 3.
  ASSERT_EQ(Conf_Kon(259), 1);
  MarkErrReg();

  EXPECT_EQ(New_Grop(259), 0) << "the low byte, 3, was configured";
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_EQ(GetAllGropTeg(), 1);
  EXPECT_EQ(GetAllSizeTeg(), 4);
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(0, &aktiv, &first, &num), 3);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(num, 4);

  struct {
    const char *name;
    int type, addr, size;
  } want[] = {{"Pump_On", 0, 0x0100, 1},
              {"Level", 1, 0x0102, 2},
              {"Runtime", 2, 0x0104, 4},
              {"Temperature_Tank", 3, 0x0108, 4}};
  for (int t = 0; t < 4; ++t) {
    unsigned char name[ZENTRIK_NAME_LEN + 1];
    int32_t len, type, kon;
    EXPECT_EQ(GetInfoTeg(t, &aktiv, name, &len, &type, &kon), t);
    EXPECT_EQ(NameOf(t), want[t].name);
    EXPECT_EQ(type, want[t].type) << t;
    EXPECT_EQ(kon, 3) << t;
    EXPECT_EQ(aktiv, 1) << t;
    EXPECT_EQ(TegAddr[t], want[t].addr) << t;
    EXPECT_EQ(TegSize[t], want[t].size) << t;
    // TegGood was set to 1 above; a new tag must not count as read before its first poll.
    EXPECT_EQ(ValTegBad(t), 0) << t;
    EXPECT_EQ(ValTegTimer(t), 0) << t;
    EXPECT_EQ(GetWriteTeg(t), 0) << t;
    EXPECT_EQ(zentrik::WriteReq[t], 0) << t;
    EXPECT_EQ(zentrik::WriteValue[t], 0u) << t;
    EXPECT_EQ(zentrik::ValueAddr[t], nullptr) << t;
    EXPECT_EQ(zentrik::BadFlagAddr[t], nullptr) << t;
  }
}

TEST_F(ImportTest, ReadsEachDescriptorThenItsName) {
  sim.AddStation(FourTypes(3));
  Open();
  PatientReads();
  ASSERT_EQ(Conf_Kon(3), 1);
  sim.ClearLog();
  ASSERT_EQ(New_Grop(3), 0);
  // Count, address low, address high; names are laid out from 0x2000 as a
  // length byte and the name: 7, 5, 7 and 16 bytes.
  const char *want[] = {
      "FF FF FF FF 99 C1 03 80 03 00 47 08 00 10 5F",
      "FF FF FF FF 99 C1 03 80 03 00 47 00 00 20 67",
      "FF FF FF FF 99 C1 03 80 03 00 47 08 08 10 67",
      "FF FF FF FF 99 C1 03 80 03 00 47 00 08 20 6F",
      "FF FF FF FF 99 C1 03 80 03 00 47 08 10 10 6F",
      "FF FF FF FF 99 C1 03 80 03 00 47 00 0E 20 75",
      "FF FF FF FF 99 C1 03 80 03 00 47 08 18 10 77",
      "FF FF FF FF 99 C1 03 80 03 00 47 00 16 20 7D",
  };
  // Descriptors are at 0x1000 + 8 * i, and each name address is the one before plus length byte
  // and name: 0x2000 + 8, + 6, + 8. The byte before the count sums those after 0x99: C1 + 03 + 80
  // + 03 + 00 = 0x147, kept as 47. The last byte adds count and address to it: 47 + 08 + 00 + 10 =
  // 5F.
  const auto rq = Requests();
  ASSERT_EQ(rq.size(), std::size(want));
  for (size_t i = 0; i < rq.size(); ++i) EXPECT_EQ(Hex(rq[i]), want[i]) << i;
}

TEST_F(ImportTest, CutsTheGroupToTheRoomLeftThenRefusesAFullTable) {
  sim.AddStation(Numbered(1, 190));
  sim.AddStation(Numbered(2, 30));
  sim.AddStation(Numbered(4, 5));
  Open();
  PatientReads();
  ASSERT_EQ(Conf_Kon(1), 1);
  ASSERT_EQ(New_Grop(1), 0);
  ASSERT_EQ(GetAllSizeTeg(), 190);

  ASSERT_EQ(Conf_Kon(2), 1);
  ASSERT_EQ(Size_Teg(), 30);
  sim.ClearLog();
  // The table holds 200 tags and 190 are taken, so 10 of the 30 are imported. A cut group still
  // counts as success.
  EXPECT_EQ(New_Grop(2), 0);
  EXPECT_EQ(GetAllSizeTeg(), 200);
  EXPECT_EQ(GetAllGropTeg(), 2);
  EXPECT_EQ(Size_Teg(), 10) << "the cut count stays in the record";
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(1, &aktiv, &first, &num), 2);
  EXPECT_EQ(first, 190);
  EXPECT_EQ(num, 10);
  EXPECT_EQ(NameOf(199), "S2_9");
  const auto rq = Requests();
  ASSERT_EQ(rq.size(), 20u) << "descriptor and name of ten tags only";
  // Request 18 is the descriptor of the tenth tag: 0x1000 + 8 * 9 = 0x1048, sent as 48 10.
  EXPECT_EQ(Hex(rq[18]), "FF FF FF FF 99 C1 02 80 03 00 46 08 48 10 A6");

  ASSERT_EQ(Conf_Kon(4), 1);
  const Bytes before = Snapshot();
  sim.ClearLog();
  EXPECT_EQ(New_Grop(4), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_TABLE_FULL);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(GetAllSizeTeg(), 200);
  EXPECT_EQ(GetAllGropTeg(), 2);
  // Unlike the cut above, a refusal leaves the configured count as it was.
  EXPECT_EQ(Size_Teg(), 5);
  // The free record was switched on before the capacity check, and only that.
  EXPECT_EQ(GetInfoGrop(2, &aktiv, &first, &num), 0);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(num, 0);
  Bytes expected = before;
  // In the snapshot the group records start at byte 11 and take 8 bytes each, with the switch at
  // offset 1. For the free record, index 2, that is byte 28.
  expected[11 + 8 * 2 + 1] = 1;
  EXPECT_EQ(Snapshot(), expected);
}

TEST_F(ImportTest, StationFallingSilentFailsTheRemainingTags) {
  sim.AddStation(Numbered(5, 5));
  Open();
  PatientReads();
  ASSERT_EQ(Conf_Kon(5), 1);
  MarkErrReg();
  // Descriptor and name of three tags, then nothing.
  sim.SetFaults(5, {.stop_after = 6});
  sim.ClearLog();
  // The return value counts the tags that failed, here tags 3 and 4.
  EXPECT_EQ(New_Grop(5), 2);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_NCOM) << "a missing reply sets no code";
  // The totals move only when the whole import succeeds, so the three tags already read belong to
  // no group.
  EXPECT_EQ(GetAllGropTeg(), 0);
  EXPECT_EQ(GetAllSizeTeg(), 0);
  // Between the two tags, a ping asks whether the station is clear of what
  // it owes.
  EXPECT_EQ(Requests().size(), 6u + 2 * 3 + 1) << "three attempts per silent tag";
  // What was read stays in the free record and slots.
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(0, &aktiv, &first, &num), 0);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(num, 5);
  EXPECT_EQ(NameOf(2), "S5_2");
  // Tag 2 was read in full and carries its station; tag 3 never got a descriptor, so its slot was
  // not written.
  EXPECT_EQ(TegKon[2], 5);
  EXPECT_EQ(TegKon[3], 0);

  // A later import overwrites the leftovers and commits.
  sim.SetFaults(5, {});
  ASSERT_EQ(Conf_Kon(5), 1);
  EXPECT_EQ(New_Grop(5), 0);
  EXPECT_EQ(GetAllSizeTeg(), 5);
  EXPECT_EQ(NameOf(4), "S5_4");
}

TEST_F(ImportTest, StationWithoutTagsAddsAnEmptyGroupWithoutRequests) {
  sim.AddStation(FourTypes(3));
  sim.AddStation({4, {}});
  sim.AddStation(Numbered(6, 2));
  Open();
  PatientReads();
  ASSERT_EQ(Conf_Kon(3), 1);
  ASSERT_EQ(New_Grop(3), 0);
  ASSERT_EQ(Conf_Kon(4), 1);
  MarkErrReg();
  sim.ClearLog();
  EXPECT_EQ(New_Grop(4), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(Conf_Kon(6), 1);
  EXPECT_EQ(New_Grop(6), 0);

  EXPECT_EQ(GetAllGropTeg(), 3);
  EXPECT_EQ(GetAllSizeTeg(), 6);
  // An empty group starts at the current tag count and takes nothing from it, so stations 4 and 6
  // both have 4 as their first tag.
  struct {
    int addr, first, num;
  } want[] = {{3, 0, 4}, {4, 4, 0}, {6, 4, 2}};
  for (int g = 0; g < 3; ++g) {
    int32_t aktiv, first, num;
    EXPECT_EQ(GetInfoGrop(g, &aktiv, &first, &num), want[g].addr);
    EXPECT_EQ(aktiv, 1);
    EXPECT_EQ(first, want[g].first) << g;
    EXPECT_EQ(num, want[g].num) << g;
  }
}

TEST_F(ImportTest, RefusesAnotherStationAndASecondImport) {
  sim.AddStation(FourTypes(3));
  Open();
  PatientReads();
  ASSERT_EQ(Conf_Kon(3), 1);
  const Bytes empty = Snapshot();
  sim.ClearLog();
  EXPECT_EQ(New_Grop(4), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OTHER_KON);
  EXPECT_EQ(New_Grop(3 + 256 * 5 + 1), 1) << "low byte 4";
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OTHER_KON);
  // The station is compared before a free record is switched on, so here the tables stay byte for
  // byte the same, unlike the refusal for a full tag table.
  EXPECT_EQ(Snapshot(), empty) << "not even the free record's switch";

  ASSERT_EQ(New_Grop(3), 0);
  const Bytes one = Snapshot();
  // Configures station 3 again so that the station matches and the refusal can come only from the
  // existing group.
  ASSERT_EQ(Conf_Kon(3), 1);
  sim.ClearLog();
  EXPECT_EQ(New_Grop(3), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_GROP_EXISTS);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Snapshot(), one);
}

TEST_F(ImportTest, FullGroupTableRefusesAndWritesNothing) {
  // Stations without tags use up group records but no tag slots, so the group table alone is full
  // when station 65 is tried.
  for (int a = 1; a <= 64; ++a) sim.AddStation({uint8_t(a), {}});
  sim.AddStation(FourTypes(65));
  Open();
  PatientReads();
  for (int a = 1; a <= 64; ++a) {
    ASSERT_EQ(Conf_Kon(a), 1) << a;
    ASSERT_EQ(New_Grop(a), 0) << a;
  }
  ASSERT_EQ(GetAllGropTeg(), 64);

  ASSERT_EQ(Conf_Kon(65), 1);
  const Bytes before = Snapshot();
  sim.ClearLog();
  EXPECT_EQ(New_Grop(65), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_TABLE_FULL);
  EXPECT_TRUE(Requests().empty());
  // With no free group record there is no switch to turn on, so nothing at all changes.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Size_Teg(), 4);

  // Station 64 meets both conditions, a full table and a group that exists, and the code shows
  // which is tested first.
  ASSERT_EQ(Conf_Kon(64), 1);
  EXPECT_EQ(New_Grop(64), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_GROP_EXISTS)
      << "an existing station is reported first";
}

TEST_F(ImportTest, ClearedConfigurationMeansStationZeroWithNoTags) {
  Open();
  PatientReads();
  EXPECT_EQ(New_Grop(0), 0) << "nothing configured yet: station 0, 0 tags";
  EXPECT_EQ(GetAllGropTeg(), 1);
  EXPECT_EQ(GetAllSizeTeg(), 0);
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(0, &aktiv, &first, &num), 0);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(num, 0);

  sim.AddStation(FourTypes(3));
  ASSERT_EQ(Conf_Kon(3), 1);
  sim.SetFaults(3, {.silent = true});
  // The failed query puts the record back to station 0 with no tags. Station 3 then no longer
  // matches, while station 0 matches and is refused because its group was added above.
  ASSERT_EQ(Conf_Kon(3), 0);
  EXPECT_EQ(New_Grop(3), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OTHER_KON)
      << "a failed query clears the record";
  EXPECT_EQ(New_Grop(0), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_GROP_EXISTS);
}

TEST_F(ImportTest, FailedNameReadFailsTheImportButKeepsTheDescriptor) {
  Open();
  PatientReads();
  // The scripted replies answer the requests in turn, so no station may
  // owe a reply that would send another request first.
  zentrik::LateMs = 0;
  Configure(5, 1);
  const Bytes desc = Reply(2, 5, Desc(0x2000, 0x0234, 2));
  const Bytes name = Reply(2, 5, {4, 'T', 'a', 'n', 'k'});
  // Each copy spoils one byte of a good reply. After four bytes of 0xFF the start byte is at index
  // 4 and the header checksum at index 10; the data checksum is the last byte.
  Bytes bad_data = name;
  bad_data.back()++;
  Bytes bad_head = name;
  bad_head[10]++;
  Bytes no_start = name;
  no_start[4] = 0x98;
  Bytes no_ff = name;
  no_ff[0] = 0xFE;
  struct {
    const char *what;
    Bytes reply;
    int err;  // ZENTRIK_ERR_NCOM is the mark set before the call
  } cases[] = {
      {"data checksum", bad_data, ZENTRIK_ERR_DATA_SUM},
      {"header checksum", bad_head, ZENTRIK_ERR_HEAD_SUM},
      {"start byte", no_start, ZENTRIK_ERR_START_BYTE},
      {"first byte", no_ff, ZENTRIK_ERR_PREAMBLE},
      {"acknowledgement", Reply(4, 5), ZENTRIK_ERR_NCOM},
      {"ten bytes", Reply(2, 5, {0}, 1), ZENTRIK_ERR_NCOM},
      {"silence", {}, ZENTRIK_ERR_NCOM},
      {"another station's name", Reply(2, 9, {4, 'T', 'a', 'n', 'k'}),
       ZENTRIK_ERR_NCOM},
  };
  for (const auto &c : cases) {
    // Set anew for each case, because the one before may have left another code.
    MarkErrReg();
    sim.ClearLog();
    sim.Script(desc);
    // One copy for each of the three attempts at the name; with the one descriptor request that
    // makes the 4 requests expected below.
    for (int i = 0; i < 3; ++i) sim.Script(c.reply);
    EXPECT_EQ(New_Grop(5), 1) << c.what;
    EXPECT_EQ(ErrorCode(), c.err) << c.what;
    EXPECT_EQ(Requests().size(), 4u) << c.what;
    EXPECT_EQ(GetAllGropTeg(), 0) << c.what;
    EXPECT_EQ(GetAllSizeTeg(), 0) << c.what;
    // The descriptor's fields are stored before the name is asked for, so they stay in the slot
    // after the failure, while the name length is 0.
    EXPECT_EQ(TegNameLen[0], 0) << c.what;
    EXPECT_EQ(TegAddr[0], 0x0234) << c.what;
    EXPECT_EQ(zentrik::TegType[0], ZENTRIK_TYPE_TIMER) << c.what;
    EXPECT_EQ(TegSize[0], 4) << c.what;
    EXPECT_EQ(TegKon[0], 5) << c.what;
    EXPECT_EQ(GetTegAktiv(0), 1) << c.what;
  }

  // A third attempt that succeeds saves the tag.
  sim.ClearLog();
  sim.Script(desc);
  sim.Script(bad_data);
  sim.Script({});
  sim.Script(name);
  EXPECT_EQ(New_Grop(5), 0);
  // The first attempt met a wrong data checksum, yet an import that ends well leaves ZENTRIK_OK.
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(NameOf(0), "Tank");
}

// A descriptor must come from the station asked and hold its 8 bytes;
// each refusal is one failed attempt that leaves the error register alone.
TEST_F(ImportTest, DescriptorOfAnotherStationOrTooShortIsAskedAgain) {
  Open();
  PatientReads();
  Configure(5, 1);
  const Bytes desc = Reply(2, 5, Desc(0x2000, 0x0234, 2));
  const Bytes name = Reply(2, 5, {4, 'T', 'a', 'n', 'k'});
  MarkErrReg();
  sim.ClearLog();
  // Both refused replies carry name address 0x2100 and value address 0x0999, so any use of them
  // shows in the final address. Three descriptor attempts and one name request make 4.
  sim.Script(Reply(2, 9, Desc(0x2100, 0x0999, 1)));
  sim.Script(Reply(2, 5, {0x00, 0x21, 0x99, 0x09, 0, 0, 1}));  // 7 bytes
  sim.Script(desc);
  sim.Script(name);
  EXPECT_EQ(New_Grop(5), 0);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(TegAddr[0], 0x0234);
  EXPECT_EQ(zentrik::TegType[0], 2);
  EXPECT_EQ(NameOf(0), "Tank");
}

TEST_F(ImportTest, NameLongerThanTheSlotOrTheReplyIsCut) {
  Open();
  PatientReads();
  // The length byte and the number of letters sent are independent, so a reply can claim more than
  // it holds.
  auto letters = [](uint8_t len, int n) {
    Bytes d{len};
    for (int i = 0; i < n; ++i) d.push_back(uint8_t('A' + i));
    return d;
  };
  // Preamble 1 leaves room for 22 name bytes in the 32 read.
  struct {
    // The stored length is the smallest of the claimed length, the letters received and the 16 of
    // a slot: 10 claimed with 4 sent gives 4, and 200 claimed with 22 sent gives 16. With preamble
    // 1, the reply is 1 + 7 header bytes + 1 length + 22 letters + 1 checksum = 32.
    Bytes data;
    int preamble;
    std::string name;
  } cases[] = {
      {letters(20, 20), 1, "ABCDEFGHIJKLMNOP"},
      {letters(200, 22), 1, "ABCDEFGHIJKLMNOP"},
      {letters(16, 22), 1, "ABCDEFGHIJKLMNOP"},
      {letters(16, 16), 4, "ABCDEFGHIJKLMNOP"},
      {letters(10, 4), 4, "ABCD"},
      {letters(255, 2), 4, "AB"},
      {letters(3, 0), 4, ""},
      {letters(0, 0), 2, ""},  // 11 bytes, the shortest reply taken
      {letters(5, 5), 4, "ABCDE"},
  };
  // Names of the next slots show any byte written past the 16 of a slot.
  for (int t = 0; t < 16; ++t) {
    TegNameLen[t] = 9;
    for (auto &b : TegName[t]) b = 0xEE;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    const int t = int(i);
    // A new station each time, since a second import of the same one is refused. Each adds one
    // tag, so case i lands in slot i.
    const uint8_t station = uint8_t(10 + i);
    Configure(station, 1);
    sim.Script(Reply(2, station, Desc(0x2000, 0x0100, 0)));
    sim.Script(Reply(2, station, c.data, c.preamble));
    ASSERT_EQ(New_Grop(station), 0) << i;
    EXPECT_EQ(NameOf(t), c.name) << i;
    // The next slot still has its marks, because its own import comes one round later.
    EXPECT_EQ(TegNameLen[t + 1], 9) << i;
    for (int b = 0; b < 16; ++b)
      EXPECT_EQ(TegName[t + 1][b], 0xEE) << i << " byte " << b;
  }
}

}  // namespace
