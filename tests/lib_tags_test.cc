// The group and tag tables: descriptions, switches and lookups, filled by a
// real import from simulated stations.
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "poll_engine.h"
#include "project.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

// Checks what the client getters, setters and searches make of the group and tag tables, mostly
// after ImportAll has laid out three groups and seven tags; the indices expected below follow from
// that layout. Output arguments and name buffers are filled with a marker before a call, this
// value or 0xAA, so that a test can tell what the library wrote from what it left alone. One test
// also runs the poll thread to see which groups it visits.
constexpr int32_t kUntouched = -7;

// Station 3: tags 0..3, one of each type, "Temperature_Tank" (16 bytes) at 3.
// Station 7: tags 4..6, reusing a name of station 3 and holding a duplicate.
// Station 9: a group with no tags.
class TagsTest : public LineTest {
 protected:
  // The order of the imports fixes the indices: a new group takes the next free record and its
  // tags follow the last ones, which gives 4 + 3 + 0 = 7 tags.
  void ImportAll() {
    sim.AddStation(FourTypes(3));
    sim.AddStation({7,
                    {{"Pump_On", zsim::Type::Integer, 0x0100, 5},
                     {"Dup", zsim::Type::Boolean, 0x0102, 1},
                     {"Dup", zsim::Type::Float, 0x0104, 0}}});
    sim.AddStation({9, {}});
    Open();
    PatientReads();
    for (int addr : {3, 7, 9}) {
      ASSERT_EQ(Conf_Kon(addr), 1) << addr;
      ASSERT_EQ(New_Grop(addr), 0) << addr;
    }
    ASSERT_EQ(GetAllGropTeg(), 3);
    ASSERT_EQ(GetAllSizeTeg(), 7);
  }
};

TEST_F(TagsTest, FreshLibraryHasEmptyTablesAndZeroRecords) {
  EXPECT_EQ(GetAllGropTeg(), 0);
  EXPECT_EQ(GetAllSizeTeg(), 0);
  int32_t g = kUntouched;
  // Unused records read as address 0, so a search that ran past the group count would find one
  // here. A miss still writes 99 to the index, while FingTeg leaves its outputs alone on a miss.
  EXPECT_EQ(FingGrop(0, &g), 0) << "no group matches, not even address 0";
  EXPECT_EQ(g, 99);

  int32_t aktiv = kUntouched, first = kUntouched, num = kUntouched;
  EXPECT_EQ(GetInfoGrop(5, &aktiv, &first, &num), 0);
  EXPECT_EQ(aktiv, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(num, 0);

  unsigned char name[ZENTRIK_NAME_LEN + 1];
  std::memset(name, 0xAA, sizeof name);
  int32_t len = kUntouched, type = kUntouched, kon = kUntouched;
  aktiv = kUntouched;
  // Tag 12 is not in use but lies inside the table, so the call succeeds and returns the index it
  // was given.
  EXPECT_EQ(GetInfoTeg(12, &aktiv, name, &len, &type, &kon), 12);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(name[0], 0) << "an empty name is still terminated";
  EXPECT_EQ(name[1], 0xAA);
  EXPECT_EQ(aktiv, 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(kon, 0);
}

TEST_F(TagsTest, GroupsDescribeTheirRunsAndAreFoundByLowByte) {
  ImportAll();
  // A group's first tag is the first of the one before plus its num: 0 + 4 = 4, then 4 + 3 = 7.
  // The empty group gets 7 as well, one past the last tag in use, so first means nothing until num
  // is looked at.
  struct {
    int g, addr, first, num;
  } groups[] = {{0, 3, 0, 4}, {1, 7, 4, 3}, {2, 9, 7, 0}};
  for (const auto &c : groups) {
    int32_t aktiv = kUntouched, first = kUntouched, num = kUntouched;
    EXPECT_EQ(GetInfoGrop(c.g, &aktiv, &first, &num), c.addr) << c.g;
    EXPECT_EQ(aktiv, 1) << c.g;
    EXPECT_EQ(first, c.first) << c.g;
    EXPECT_EQ(num, c.num) << c.g;

    int32_t found = kUntouched;
    // For address 3 this asks for 771, or 0x303, whose low byte is 3 again.
    EXPECT_EQ(FingGrop(c.addr + 256 * 3, &found), 1) << c.addr;
    EXPECT_EQ(found, c.g);
  }
  int32_t found = kUntouched;
  EXPECT_EQ(FingGrop(8, &found), 0);
  // 99 is above the last group index, 63, so it cannot be taken for a group.
  EXPECT_EQ(found, 99);
}

TEST_F(TagsTest, NamesAreCopiedWithOneTerminatorAndNothingMore) {
  ImportAll();
  struct {
    int teg;
    const char *name;
    int type;
    int kon;
  } tags[] = {{3, "Temperature_Tank", 3, 3}, {1, "Level", 1, 3},
              {5, "Dup", 0, 7}};
  for (const auto &c : tags) {
    const size_t n = std::strlen(c.name);
    // The longest name has 16 characters: its terminator goes to buf[16], and the watched byte
    // buf[17] is still inside the buffer.
    unsigned char buf[24];
    std::memset(buf, 0xAA, sizeof buf);
    int32_t aktiv = kUntouched, len = kUntouched, type = kUntouched,
            kon = kUntouched;
    EXPECT_EQ(GetInfoTeg(c.teg, &aktiv, buf, &len, &type, &kon), c.teg);
    EXPECT_EQ(len, int32_t(n)) << c.name;
    EXPECT_EQ(std::memcmp(buf, c.name, n), 0) << c.name;
    EXPECT_EQ(buf[n], 0) << c.name;
    EXPECT_EQ(buf[n + 1], 0xAA) << c.name << ": wrote past the terminator";
    EXPECT_EQ(aktiv, 1);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(kon, c.kon) << c.name;

    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(StringNameTeg(c.teg, buf), int32_t(n)) << c.name;
    EXPECT_EQ(std::memcmp(buf, c.name, n), 0) << c.name;
    EXPECT_EQ(buf[n], 0) << c.name;
    EXPECT_EQ(buf[n + 1], 0xAA) << c.name;
  }
}

TEST_F(TagsTest, SwitchesStoreTheLowByte) {
  ImportAll();
  struct {
    int32_t value, stored;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {256, 0}, {0x1FF, 255}, {-1, 255}};
  for (const auto &c : cases) {
    // The setter returns 0 for an index outside the table too, so what was stored has to be read
    // back through the getters.
    EXPECT_EQ(SetAktivGrop(1, c.value), 0);
    int32_t aktiv = kUntouched, first, num;
    GetInfoGrop(1, &aktiv, &first, &num);
    EXPECT_EQ(aktiv, c.stored) << c.value;

    EXPECT_EQ(SetAktivTeg(5, c.value), 0);
    EXPECT_EQ(GetTegAktiv(5), c.stored) << c.value;
    unsigned char name[ZENTRIK_NAME_LEN + 1];
    int32_t len, type, kon;
    aktiv = kUntouched;
    GetInfoTeg(5, &aktiv, name, &len, &type, &kon);
    EXPECT_EQ(aktiv, c.stored) << c.value;
  }
  // Neighbours keep their switches.
  int32_t aktiv, first, num;
  GetInfoGrop(0, &aktiv, &first, &num);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(GetTegAktiv(4), 1);
  EXPECT_EQ(GetTegAktiv(6), 1);
}

TEST_F(TagsTest, GroupSwitchOtherThanOneIsNotPolled) {
  ImportAll();
  SetAktivGrop(0, 2);
  SetTimeOut(10);
  // The import itself sent requests to station 3, which would fail the last loop if they stayed in
  // the log.
  sim.ClearLog();
  ASSERT_EQ(StartThread(0), 1);
  // Two reads of station 7 mean the walk passed group 0 at least once.
  auto reads7 = [&] {
    int n = 0;
    for (const auto &e : sim.Log()) n += e.station == 7;
    return n;
  };
  const bool polled = WaitUntil([&] { return reads7() >= 2; },
                                std::chrono::seconds(30));
  // Polling stops before ASSERT_TRUE can leave the test, and the log no longer grows while it is
  // walked.
  zentrik::StopPollAndWait();
  ASSERT_TRUE(polled);
  for (const auto &e : sim.Log())
    EXPECT_NE(e.station, 3) << "group with switch 2 was polled: " << Hex(e.request);
}

TEST_F(TagsTest, FingTegMatchesExactNameWithinTheStationsGroupOnly) {
  ImportAll();
  // teg is an index into the whole table, not into the group: "Dup" is the second tag of station
  // 7, so 4 + 1 = 5. Tag 6 has the same name and is not reached.
  struct {
    int32_t addr;
    const char *name;
    int found, type, teg;
  } cases[] = {
      {3, "Temperature_Tank", 1, 3, 3},   // 16 bytes, the longest name
      {3, "Pump_On", 1, 0, 0},
      {259, "Level", 1, 1, 1},            // low byte of the address
      {7, "Pump_On", 1, 1, 4},            // the station's own tag of that name
      {7, "Dup", 1, 0, 5},                // first match upwards
      {3, "level", 0, 0, 0},
      {3, "Temperature_TanK", 0, 0, 0},   // case of the last letter
      {3, "Temperature_Tan", 0, 0, 0},    // prefix of a stored name
      {3, "Levels", 0, 0, 0},             // stored name is a prefix
      {3, "Temperature_TankX", 0, 0, 0},  // 17 bytes: never a name
      {3, "", 0, 0, 0},
      {3, nullptr, 0, 0, 0},
      {7, "Level", 0, 0, 0},              // a tag of another group
      {9, "Pump_On", 0, 0, 0},            // group with no tags
      {8, "Pump_On", 0, 0, 0},            // no such group
  };
  for (const auto &c : cases) {
    const char *label = c.name ? c.name : "(null)";
    int32_t type = kUntouched, teg = kUntouched;
    EXPECT_EQ(FingTeg(c.addr, c.name, &type, &teg), c.found)
        << c.addr << " " << label;
    EXPECT_EQ(type, c.found ? c.type : kUntouched) << c.addr << " " << label;
    EXPECT_EQ(teg, c.found ? c.teg : kUntouched) << c.addr << " " << label;
  }
}

TEST_F(TagsTest, FingTegReadsNoMoreThanSeventeenBytesOfTheName) {
  ImportAll();
  // Exactly 17 bytes on the heap with no terminator: the sanitizer catches
  // a read past them.
  auto name = std::make_unique<char[]>(17);
  // With no zero among 17 bytes the name is already longer than the 16 a tag can have, so the
  // answer is known without reading on.
  std::memset(name.get(), 'A', 17);
  int32_t type = kUntouched, teg = kUntouched;
  EXPECT_EQ(FingTeg(3, name.get(), &type, &teg), 0);
  EXPECT_EQ(type, kUntouched);
  EXPECT_EQ(teg, kUntouched);
}

TEST_F(TagsTest, IndicesOutsideTheTablesTouchNothing) {
  ImportAll();
  const Bytes before = Snapshot();
  // 256 and 65536 would land on group 0 or tag 0 if cut to 8 or 16 bits.
  for (int32_t g : {-1, 64, 256, 320, -256, INT_MIN, INT_MAX}) {
    int32_t aktiv = kUntouched, first = kUntouched, num = kUntouched;
    EXPECT_EQ(GetInfoGrop(g, &aktiv, &first, &num), 0) << g;
    EXPECT_EQ(aktiv, kUntouched) << g;
    EXPECT_EQ(first, kUntouched) << g;
    EXPECT_EQ(num, kUntouched) << g;
    EXPECT_EQ(SetAktivGrop(g, 5), 0) << g;
  }
  // 200 is the first index past the table. -65536 and INT_MIN have 16 zero low bits, so they too
  // would turn into tag 0 if cut short.
  for (int32_t t : {-1, 200, 256, 65536, -65536, INT_MIN, INT_MAX}) {
    unsigned char name[ZENTRIK_NAME_LEN + 1];
    std::memset(name, 0xAA, sizeof name);
    int32_t aktiv = kUntouched, len = kUntouched, type = kUntouched,
            kon = kUntouched;
    EXPECT_EQ(GetInfoTeg(t, &aktiv, name, &len, &type, &kon), 0) << t;
    EXPECT_EQ(aktiv, kUntouched) << t;
    EXPECT_EQ(len, kUntouched) << t;
    EXPECT_EQ(type, kUntouched) << t;
    EXPECT_EQ(kon, kUntouched) << t;
    EXPECT_EQ(StringNameTeg(t, name), 0) << t;
    EXPECT_EQ(name[0], 0xAA) << t;
    EXPECT_EQ(SetAktivTeg(t, 5), 0) << t;
    // 0 is also the Boolean type and a switch that is off, so these two getters do not tell a
    // caller that the index was wrong.
    EXPECT_EQ(GetTegType(t), 0) << t;
    EXPECT_EQ(GetTegAktiv(t), 0) << t;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TagsTest, LastValidIndicesAreServed) {
  ImportAll();
  EXPECT_EQ(SetAktivGrop(63, 5), 0);
  int32_t aktiv = kUntouched, first = kUntouched, num = kUntouched;
  // The 0 here is the address in an unused record, the same result as for an index outside the
  // table. The 5 read back below shows that record 63 was really reached.
  EXPECT_EQ(GetInfoGrop(63, &aktiv, &first, &num), 0);
  EXPECT_EQ(aktiv, 5);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(num, 0);

  EXPECT_EQ(SetAktivTeg(199, 9), 0);
  EXPECT_EQ(GetTegAktiv(199), 9);
  unsigned char name[ZENTRIK_NAME_LEN + 1];
  std::memset(name, 0xAA, sizeof name);
  int32_t len = kUntouched, type = kUntouched, kon = kUntouched;
  EXPECT_EQ(GetInfoTeg(199, &aktiv, name, &len, &type, &kon), 199);
  EXPECT_EQ(aktiv, 9);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(name[0], 0);
}

}  // namespace
