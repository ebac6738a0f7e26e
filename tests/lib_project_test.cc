// The project file: its byte layout, saving and loading real files in a
// scratch directory, and files that must be refused.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "poll_engine.h"
#include "project.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

namespace fs = std::filesystem;
using zentrik::BadFlagAddr;
using zentrik::ValueAddr;

// A relative name, so it is looked up in whatever directory is current when a call is made.
constexpr const char *kFile = "Sorvik.con";
// Every field of the layout is packed with no padding. The 11-byte header is followed by 64 group
// records of 8 bytes (11 + 512 = 523), then arrays of 200 entries each. The last one, at 8723, has
// one byte per tag, which gives 8923.
constexpr size_t kSize = 8923;

// Field offsets, written out here rather than taken from the library.
constexpr int kNcom = 0, kStred = 4, kTegCount = 8, kGropCount = 10,
              kGrop = 11, kAktiv = 523, kGood = 723, kBadFlag = 923,
              kType = 1723, kNameLen = 1923, kName = 2123, kReq = 5323,
              kDone = 5523, kValue = 5723, kWValue = 6523, kAddr = 7323,
              kValueAddr = 7723, kTegSize = 8523, kKon = 8723;

// Low byte first, written byte by byte so that neither the host's byte order nor the odd offsets
// matter: 0x0110 is stored as 10 01.
void Put16(Bytes &b, int at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes &b, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Starts at the highest byte and shifts downwards, the reverse of Put16 and Put32: the bytes 34 12
// with width 2 give 0x1234.
uint32_t Get(const Bytes &b, int at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
// A record is 8 bytes: address, switch, first tag, number of tags, and two reserved bytes that are
// left as they were. Nothing checks g here; g = 64 would land at 523, on the first tag switches.
void PutGrop(Bytes &b, int g, uint8_t addr, uint8_t aktiv, uint16_t first,
             uint16_t num) {
  b[kGrop + 8 * g] = addr;
  b[kGrop + 8 * g + 1] = aktiv;
  Put16(b, kGrop + 8 * g + 2, first);
  Put16(b, kGrop + 8 * g + 4, num);
}
// Fills the per-tag arrays for slot t but not its address, value or flags. The name may have at
// most 16 bytes, since a longer one would run into the next tag's slot.
void PutTeg(Bytes &b, int t, const std::string &name, uint8_t type,
            uint8_t size, uint8_t kon) {
  b[kType + t] = type;
  b[kTegSize + t] = size;
  b[kKon + t] = kon;
  b[kNameLen + t] = uint8_t(name.size());
  // Only the name's own bytes are copied, with no terminator, so a 16-byte name fills its slot
  // completely and the length array alone tells where a name ends.
  std::memcpy(&b[kName + 16 * t], name.data(), name.size());
}

// A file that cannot be opened reads as empty, so a missing file shows up as a mismatch in the
// comparison that follows.
Bytes ReadAll(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Truncates first, so a short image leaves no tail of an earlier file. The stream is closed on
// return, which puts the bytes in place before the next LoadFile.
void WriteAll(const char *path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Looks through both address tables over all tag slots, not just the counted ones, because
// HandMade puts junk in the free slots too.
bool AnyRegistration() {
  for (int t = 0; t < zentrik::kTegs; ++t)
    if (ValueAddr[t] != nullptr || BadFlagAddr[t] != nullptr) return true;
  return false;
}

// Two groups, three tags with every kind of state, junk where addresses go.
Bytes HandMade() {
  Bytes b(kSize, 0);
  Put32(b, kNcom, 2);
  Put32(b, kStred, 38400);
  Put16(b, kTegCount, 3);
  b[kGropCount] = 2;
  // Group 0 covers tags 0 and 1, group 1 covers tag 2. Together the runs match the tag count of 3.
  PutGrop(b, 0, 3, 1, 0, 2);
  b[kGrop + 6] = 0xAB;  // reserved bytes travel along
  b[kGrop + 7] = 0xCD;
  PutGrop(b, 1, 7, 0, 2, 1);
  PutTeg(b, 0, "Valve", 0, 1, 3);
  PutTeg(b, 1, "Temperature_Tank", 3, 4, 3);
  PutTeg(b, 2, "Count", 1, 2, 7);
  b[kAktiv + 0] = 1;
  b[kAktiv + 1] = 1;
  b[kGood + 0] = 1;
  b[kGood + 2] = 1;
  Put32(b, kValue + 0, 1);
  // 0x41AC0000 is the bit pattern of the float 21.5; the queued write value 0x42280000 below is
  // 42.0.
  Put32(b, kValue + 4 * 1, 0x41AC0000);
  Put32(b, kValue + 4 * 2, 0x1234);
  b[kReq + 1] = 1;
  Put32(b, kWValue + 4 * 1, 0x42280000);
  b[kDone + 2] = 1;
  Put16(b, kAddr + 0, 0x0110);
  Put16(b, kAddr + 2 * 1, 0x0208);
  Put16(b, kAddr + 2 * 2, 0x0300);
  // Nonzero in every slot, free ones included, so that a loader taking even one of these numbers
  // as a pointer is noticed by AnyRegistration.
  for (int t = 0; t < 200; ++t) {
    Put32(b, kBadFlag + 4 * t, 0xFFFFFFF0);
    Put32(b, kValueAddr + 4 * t, 0xFFFFFFF0);
  }
  return b;
}

// What a loaded HandMade file should look like when saved again: both address tables, 200 entries
// of 4 bytes each, become zero and every other byte stays. The argument is a copy, so the caller's
// image is not changed.
Bytes WithoutAddresses(Bytes b) {
  std::fill(b.begin() + kBadFlag, b.begin() + kBadFlag + 800, 0);
  std::fill(b.begin() + kValueAddr, b.begin() + kValueAddr + 800, 0);
  return b;
}

class ProjectTest : public LineTest {
 protected:
  // Puts a station on the simulated line and imports it as the next group. The port is opened only
  // by the first call, so a test can call this repeatedly and the tags of the later station follow
  // those of the earlier one.
  void Import(const zsim::StationDef &def) {
    sim.AddStation(def);
    if (GetCOMIni() == 0) {
      Open();
      PatientReads();
    }
    ASSERT_EQ(Conf_Kon(def.addr), 1);
    ASSERT_EQ(New_Grop(def.addr), 0);
  }
  // Belongs to the fixture, so each test starts in a directory of its own and finds no project
  // file left by another.
  ScratchDir dir;
};

TEST_F(ProjectTest, FreshLibrarySavesZerosAndLoadsThemBack) {
  // This call is meant to fail: it leaves a nonzero code in the error register, without which the
  // last check could not tell an untouched register from a cleared one. It must also leave port
  // and speed at zero in the image.
  ASSERT_EQ(Ini_COM(3, 9600), 0);  // error register 1
  EXPECT_EQ(SaveFile(), 0);
  const Bytes file = ReadAll(kFile);
  EXPECT_EQ(file, Bytes(kSize, 0));
  EXPECT_EQ(LoadFile(), 0);
  EXPECT_EQ(GetAllGropTeg(), 0);
  EXPECT_EQ(GetAllSizeTeg(), 0);
  EXPECT_EQ(Snapshot(), Bytes(kSize, 0));
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_NCOM)
      << "file functions leave the register alone";
}

TEST_F(ProjectTest, MissingFileChangesNothing) {
  Import(FourTypes(3));
  // The registration serves as a witness. A load that takes a file clears it, so finding it still
  // there shows that the missing file was turned down before anything was changed.
  int32_t client = 0;
  ASSERT_EQ(SetAddrValTimer(2, &client), 1);
  const Bytes before = Snapshot();
  EXPECT_EQ(LoadFile(), 1);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ValueAddr[2], &client);
  EXPECT_FALSE(fs::exists(kFile));
}

TEST_F(ProjectTest, HandMadeFileLoadsFieldByFieldAndSavesBackTheSame) {
  WriteAll(kFile, HandMade());
  ASSERT_EQ(LoadFile(), 0);
  EXPECT_EQ(GetNCOM(), 2);
  EXPECT_EQ(GetStredCOM(), 38400);
  EXPECT_EQ(GetCOMIni(), 0) << "loading opens no port";
  EXPECT_EQ(GetAllGropTeg(), 2);
  EXPECT_EQ(GetAllSizeTeg(), 3);
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(0, &aktiv, &first, &num), 3);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(GetInfoGrop(1, &aktiv, &first, &num), 7);
  EXPECT_EQ(aktiv, 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(num, 1);

  // One row per tag, in the order aktiv, type, kon, good, address, size, req, done and value,
  // matching what HandMade writes.
  struct {
    const char *name;
    int aktiv, type, kon, good, addr, size, req, done;
    uint32_t value;
  } want[] = {{"Valve", 1, 0, 3, 1, 0x0110, 1, 0, 0, 1},
              {"Temperature_Tank", 1, 3, 3, 0, 0x0208, 4, 1, 0, 0x41AC0000},
              {"Count", 0, 1, 7, 1, 0x0300, 2, 0, 1, 0x1234}};
  for (int t = 0; t < 3; ++t) {
    unsigned char name[ZENTRIK_NAME_LEN + 1];
    int32_t len, type, kon;
    EXPECT_EQ(GetInfoTeg(t, &aktiv, name, &len, &type, &kon), t);
    // Built from the returned length and not from a terminator, so a full 16-byte name is compared
    // correctly.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), size_t(len)),
              want[t].name);
    EXPECT_EQ(aktiv, want[t].aktiv) << t;
    EXPECT_EQ(type, want[t].type) << t;
    EXPECT_EQ(kon, want[t].kon) << t;
    EXPECT_EQ(ValTegBad(t), want[t].good) << t;
    EXPECT_EQ(uint32_t(ValTegTimer(t)), want[t].value) << t;
    EXPECT_EQ(GetWriteTeg(t), want[t].done) << t;
    EXPECT_EQ(zentrik::WriteReq[t], want[t].req) << t;
    EXPECT_EQ(zentrik::TegAddr[t], want[t].addr) << t;
    EXPECT_EQ(zentrik::TegSize[t], want[t].size) << t;
  }
  EXPECT_EQ(ValTegFloatVB(1), 21.5f);
  EXPECT_EQ(zentrik::WriteValue[1], 0x42280000u);
  EXPECT_FALSE(AnyRegistration()) << "a loaded number is never an address";

  ASSERT_EQ(SaveFile(), 0);
  // Byte for byte the same, so the reserved group bytes, the queued write and the flags survive
  // the round trip; only the address tables differ.
  EXPECT_EQ(ReadAll(kFile), WithoutAddresses(HandMade()));
}

TEST_F(ProjectTest, SavedFileHasTheFieldsAtTheirOffsets) {
  Import(FourTypes(3));
  Import({7,
          {{"Flow", zsim::Type::Integer, 0x0120, 0x0100},
           {"Alarm", zsim::Type::Boolean, 0x0130, 1}}});
  // One poll pass reads every value and sends a write to tag 4.
  WriteInteger(4, 0x0BCD);
  SetTimeOut(10);
  ASSERT_EQ(StartThread(0), 1);
  const bool polled = WaitUntil([] {
    for (int t = 0; t < 6; ++t)
      if (ValTegBad(t) != 1) return false;
    return GetWriteTeg(4) == 1;
  }, std::chrono::seconds(30));
  // Stopped before the assertion, so that a failed poll does not leave the thread running when the
  // test returns. It also keeps the edits below from being polled or sent.
  zentrik::StopPollAndWait();
  ASSERT_TRUE(polled);
  SetAktivGrop(1, 0);
  SetAktivTeg(2, 5);
  // With the thread stopped this write stays queued, so the file must show tag 2 with req 1 and
  // done 0, while tag 4, already sent, shows req 0 and done 1.
  WriteTimer(2, 0x11223344);
  unsigned char flag = 0, b = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  float f = 0;
  // Registrations of several kinds, in both tables, so that the check for zeros in the file
  // further down has something to catch.
  ASSERT_EQ(SetAddrValBad(0, &flag), 1);
  ASSERT_EQ(SetAddrValBoolean(0, &b), 1);
  ASSERT_EQ(SetAddrValInteger(1, &i16), 1);
  ASSERT_EQ(SetAddrValTimer(2, &i32), 1);
  ASSERT_EQ(SetAddrValFloat(3, &f), 1);
  ASSERT_EQ(SetAddrValBad(5, &flag), 1);

  ASSERT_EQ(SaveFile(), 0);
  const Bytes file = ReadAll(kFile);
  ASSERT_EQ(file.size(), kSize);
  // Port 1, then 00 C2 01 00 = 0x1C200 = 115200 baud, 6 tags and 2 groups.
  EXPECT_EQ(Hex(Bytes(file.begin(), file.begin() + 11)),
            "01 00 00 00 00 C2 01 00 06 00 02");
  // Group at address 3, switched on, first tag 0, 4 tags; then group at address 7, switched off,
  // first tag 4, 2 tags.
  EXPECT_EQ(Hex(Bytes(file.begin() + kGrop, file.begin() + kGrop + 16)),
            "03 01 00 00 04 00 00 00 07 00 04 00 02 00 00 00");
  // One row per array: its offset, the width of an entry, and the values expected for tags 0 to 5.
  // The switch of tag 2 is expected as 5, the number given to SetAktivTeg and not reduced to 1.
  struct {
    int at, width;
    uint32_t t0, t1, t2, t3, t4, t5;
  } arrays[] = {
      {kAktiv, 1, 1, 1, 5, 1, 1, 1},
      {kGood, 1, 1, 1, 1, 1, 1, 1},
      {kType, 1, 0, 1, 2, 3, 1, 0},
      {kNameLen, 1, 7, 5, 7, 16, 4, 5},
      {kReq, 1, 0, 0, 1, 0, 0, 0},
      {kDone, 1, 0, 0, 0, 0, 1, 0},
      {kValue, 4, 1, 1234, 70000, 0x41AC0000, 0x0BCD, 1},
      {kWValue, 4, 0, 0, 0x11223344, 0, 0x0BCD, 0},
      {kAddr, 2, 0x0100, 0x0102, 0x0104, 0x0108, 0x0120, 0x0130},
      {kTegSize, 1, 1, 2, 4, 4, 2, 1},
      {kKon, 1, 3, 3, 3, 3, 7, 7},
  };
  for (const auto &a : arrays) {
    const uint32_t want[6] = {a.t0, a.t1, a.t2, a.t3, a.t4, a.t5};
    for (int t = 0; t < 6; ++t)
      EXPECT_EQ(Get(file, a.at + a.width * t, a.width), want[t])
          << "array at " << a.at << ", tag " << t;
    // The slot after the last tag must be empty, which catches an array written with too wide an
    // entry or too many entries.
    EXPECT_EQ(Get(file, a.at + a.width * 6, a.width), 0u) << a.at;
  }
  EXPECT_EQ(std::string(file.begin() + kName + 16 * 3, file.begin() + kName + 16 * 4),
            "Temperature_Tank");
  EXPECT_EQ(std::string(file.begin() + kName + 16 * 4, file.begin() + kName + 16 * 4 + 4),
            "Flow");
  // Registered client addresses never reach the file.
  EXPECT_EQ(Bytes(file.begin() + kBadFlag, file.begin() + kBadFlag + 800),
            Bytes(800, 0));
  EXPECT_EQ(Bytes(file.begin() + kValueAddr, file.begin() + kValueAddr + 800),
            Bytes(800, 0));

  ASSERT_TRUE(AnyRegistration());
  EXPECT_EQ(LoadFile(), 0);
  EXPECT_FALSE(AnyRegistration()) << "a load clears every registration";
}

// Runs in a forked child, whose library state is its own from here on; the
// parent's simulator thread still answers on the line. Creates no threads.
int BuildAndSave() {
  // Each failing step has its own return code from 10 to 14. The code becomes the child's exit
  // status, and that is how the parent learns which step went wrong.
  if (Ini_COM(1, 57600) != 1) return 10;
  PatientReads();
  for (int a : {3, 7})
    if (Conf_Kon(a) != 1 || New_Grop(a) != 0) return 11;
  // The batches are filled and sent directly, doing by hand what the poll thread would do.
  zentrik::EmptyBatch();
  for (int t = 0; t < 4; ++t) zentrik::AddReadEntry(t);
  zentrik::SendReadBatch();
  for (int t = 0; t < 4; ++t)
    if (ValTegBad(t) != 1) return 12;
  // Written after the read and not read again, so the file holds the old value 70000 for tag 2
  // while the station already has 123456. The parent checks both numbers.
  WriteTimer(2, 123456);
  zentrik::AddWriteEntry(2);
  zentrik::SendWriteBatch();
  if (GetWriteTeg(2) != 1) return 13;
  WriteInteger(1, 0x0777);  // stays queued
  SetAktivTeg(3, 0);
  SetAktivGrop(1, 0);
  // Static, so that the registered address stays valid after this function returns.
  static unsigned char flag;
  SetAddrValBad(0, &flag);
  if (SaveFile() != 0) return 14;
  return 0;
}

TEST_F(ProjectTest, SavedProjectComesBackInANewProcess) {
  sim.AddStation(FourTypes(3));
  sim.AddStation({7,
                  {{"Flow", zsim::Type::Integer, 0x0120, 9},
                   {"Alarm", zsim::Type::Boolean, 0x0130, 1}}});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit skips destructors and exit handlers, so the child neither removes the scratch directory
  // the parent still needs nor reports test results of its own.
  if (pid == 0) _exit(BuildAndSave());
  int status = 0;
  // Waiting for the child guarantees that the file is complete and that no handle of the child
  // still holds it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "step that failed in the child";
  ASSERT_EQ(GetAllGropTeg(), 0) << "this process built nothing itself";

  ASSERT_EQ(LoadFile(), 0);
  EXPECT_EQ(GetNCOM(), 1);
  EXPECT_EQ(GetStredCOM(), 57600);
  EXPECT_EQ(GetAllGropTeg(), 2);
  EXPECT_EQ(GetAllSizeTeg(), 6);
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(0, &aktiv, &first, &num), 3);
  EXPECT_EQ(aktiv, 1);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(GetInfoGrop(1, &aktiv, &first, &num), 7);
  EXPECT_EQ(aktiv, 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(num, 2);
  const char *names[] = {"Pump_On", "Level", "Runtime", "Temperature_Tank",
                         "Flow", "Alarm"};
  const int types[] = {ZENTRIK_TYPE_BOOLEAN, ZENTRIK_TYPE_INTEGER,
                       ZENTRIK_TYPE_TIMER,   ZENTRIK_TYPE_FLOAT,
                       ZENTRIK_TYPE_INTEGER, ZENTRIK_TYPE_BOOLEAN};
  for (int t = 0; t < 6; ++t) {
    unsigned char name[ZENTRIK_NAME_LEN + 1];
    int32_t len, type, kon;
    GetInfoTeg(t, &aktiv, name, &len, &type, &kon);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), size_t(len)), names[t]);
    EXPECT_EQ(type, types[t]) << t;
    EXPECT_EQ(kon, t < 4 ? 3 : 7) << t;
    EXPECT_EQ(aktiv, t == 3 ? 0 : 1) << t;
    // The child read only the first four tags, so the two of station 7 must come back as not good.
    EXPECT_EQ(ValTegBad(t), t < 4 ? 1 : 0) << t;
  }
  EXPECT_EQ(ValTegBoolean(0), 1);
  EXPECT_EQ(ValTegInteger(1), 1234);
  EXPECT_EQ(ValTegTimer(2), 70000);
  EXPECT_EQ(ValTegFloatVB(3), 21.5f);
  EXPECT_EQ(GetWriteTeg(2), 1);
  EXPECT_EQ(GetWriteTeg(1), 0);
  EXPECT_FALSE(AnyRegistration());

  // The write queued in the child goes out with the next poll here.
  Open();
  // Loading restored the port number and speed but opened nothing, so the line has to be opened
  // here before the queued write can go out.
  PatientReads();
  SetTimeOut(10);
  ASSERT_EQ(StartThread(0), 1);
  const bool written =
      WaitUntil([] { return GetWriteTeg(1) == 1; }, std::chrono::seconds(30));
  zentrik::StopPollAndWait();
  ASSERT_TRUE(written);
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0x0777u);
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), 123456u) << "the child's own write";
}

TEST_F(ProjectTest, ShortFileReplacesOnlyTheStartOfTheImage) {
  Import(FourTypes(3));
  const int32_t handle = GetCOMIni();
  int32_t client = 0;
  // Called again before each later load, because a load that takes the file drops the
  // registrations, and each step needs one to observe.
  auto register_client = [&] { ASSERT_EQ(SetAddrValTimer(2, &client), 1); };
  register_client();
  // Builds only the 11-byte header, so everything from the first group record on must come from
  // memory.
  auto start = [](uint32_t ncom, uint32_t baud, uint16_t tegs, uint8_t grops) {
    Bytes b(11);
    Put32(b, kNcom, ncom);
    Put32(b, kStred, baud);
    Put16(b, kTegCount, tegs);
    b[kGropCount] = grops;
    return b;
  };
  const Bytes full = Snapshot();

  // Counts that do not fit the groups in memory: refused as a whole.
  WriteAll(kFile, start(2, 9600, 5, 1));
  // Both a refused and an applied short file return 2, so the result alone does not tell them
  // apart; the snapshot and the registration do. Here the single group covers tags 0 to 3, and a
  // count of 5 would take in tag 4.
  EXPECT_EQ(LoadFile(), 2);
  EXPECT_EQ(Snapshot(), full);
  EXPECT_EQ(ValueAddr[2], &client);

  // Counts of zero fit: the group records stay, now as free records.
  WriteAll(kFile, start(2, 9600, 0, 0));
  EXPECT_EQ(LoadFile(), 2);
  EXPECT_EQ(GetNCOM(), 2);
  EXPECT_EQ(GetStredCOM(), 9600);
  EXPECT_EQ(GetAllGropTeg(), 0);
  EXPECT_EQ(GetAllSizeTeg(), 0);
  EXPECT_EQ(GetCOMIni(), handle) << "the open port is not touched";
  Bytes rest = Snapshot();
  EXPECT_TRUE(std::equal(rest.begin() + 11, rest.end(), full.begin() + 11));
  EXPECT_EQ(ValueAddr[2], nullptr);

  register_client();
  // The same header as the original import, so the image becomes equal to the first snapshot
  // again. That works only because the group record and tag data survived the load with zero
  // counts.
  WriteAll(kFile, start(1, 115200, 4, 1));
  EXPECT_EQ(LoadFile(), 2);
  EXPECT_EQ(Snapshot(), full);
  EXPECT_EQ(ValueAddr[2], nullptr);

  register_client();
  // An empty file replaces no byte of the image, yet it counts as a load and still clears the
  // registrations.
  WriteAll(kFile, {});
  EXPECT_EQ(LoadFile(), 2);
  EXPECT_EQ(Snapshot(), full);
  EXPECT_EQ(ValueAddr[2], nullptr);
}

TEST_F(ProjectTest, LongerFileKeepsItsTailAndStillLoads) {
  Import(FourTypes(3));
  WriteAll(kFile, Bytes(10000, 0x5A));
  // Saving over a longer file rewrites its first 8923 bytes without cutting off the rest.
  ASSERT_EQ(SaveFile(), 0);
  const Bytes file = ReadAll(kFile);
  ASSERT_EQ(file.size(), 10000u);
  const Bytes image = Snapshot();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
  EXPECT_TRUE(std::all_of(file.begin() + kSize, file.end(),
                          [](uint8_t c) { return c == 0x5A; }));
  // Makes memory differ from the file, so that the final comparison proves the load restored it.
  SetAktivTeg(0, 0);
  EXPECT_EQ(LoadFile(), 0);
  EXPECT_EQ(Snapshot(), image);
}

TEST_F(ProjectTest, FileHeldByAnotherHandleIsRefused) {
  Import(FourTypes(3));
  ASSERT_EQ(SaveFile(), 0);
  const Bytes saved = ReadAll(kFile);
  SetAktivTeg(0, 0);  // a save that got through would show in the file

  {
    const int fd = open(kFile, O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so a second open in the same process
    // conflicts just as one in another process does.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(SaveFile(), 1);
    EXPECT_EQ(LoadFile(), 1);
    close(fd);
  }

  // The child reports over ready that it has tried to take the lock, and holds on until release is
  // closed. This orders the two processes without sleeping.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's own copy of the write end must go, otherwise its read below would never see the
    // end of the pipe and the child would not exit.
    close(release[1]);
    const int fd = open(kFile, O_RDWR);
    char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  // Without this copy, the read below returns 0 if the child dies before reporting, and does not
  // block forever.
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(SaveFile(), 1);
  EXPECT_EQ(LoadFile(), 1);
  // Still the edited value, so the refused load took nothing from the file, which has 1 here.
  EXPECT_EQ(GetTegAktiv(0), 0);
  // Closing the last write end wakes the child, which exits and so drops its lock. The waitpid
  // must come before the load that expects the file to be free.
  close(release[1]);
  int status;
  waitpid(pid, &status, 0);
  close(ready[0]);
  EXPECT_EQ(ReadAll(kFile), saved);

  EXPECT_EQ(LoadFile(), 0) << "free again once the other handle is gone";
  EXPECT_EQ(GetTegAktiv(0), 1);
}

TEST_F(ProjectTest, OnlyAPlainFileOfThatNameIsUsed) {
  struct {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"link to a project", [] { fs::create_symlink("real.con", kFile); }},
      {"link to nowhere", [] { fs::create_symlink("none.con", kFile); }},
      {"link to another directory",
       [] {
         fs::create_directory("sub");
         WriteAll("sub/Sorvik.con", HandMade());
         fs::create_symlink("sub/Sorvik.con", kFile);
       }},
      {"directory", [] { fs::create_directory(kFile); }},
      {"fifo", [] { ASSERT_EQ(mkfifo(kFile, 0644), 0); }},
  };
  for (const auto &c : cases) {
    // A new directory per case, so that what one case creates under the project's name does not
    // stand in the way of the next.
    ScratchDir inner;
    // A valid project with two groups: if a link were followed, the load would succeed and the
    // group count would no longer be 0.
    WriteAll("real.con", HandMade());
    c.make();
    // Must return at once for the fifo as well, where a blocking open for reading would wait for a
    // writer.
    EXPECT_EQ(LoadFile(), 1) << c.what;
    EXPECT_EQ(SaveFile(), 1) << c.what;
    EXPECT_EQ(GetAllGropTeg(), 0) << c.what;
    EXPECT_EQ(ReadAll("real.con"), HandMade()) << c.what;
    EXPECT_FALSE(fs::exists("none.con")) << c.what;
  }
}

TEST_F(ProjectTest, FileBreakingABoundIsRefusedAndChangesNothing) {
  WriteAll(kFile, HandMade());
  // Starts from a loaded project and one registration, so a partly applied file would be visible
  // against a state that is not all zeros.
  ASSERT_EQ(LoadFile(), 0);
  float client = 0;
  ASSERT_EQ(SetAddrValFloat(1, &client), 1);
  const Bytes before = Snapshot();

  struct {
    const char *what;
    std::function<void(Bytes &)> edit;
  } cases[] = {
      {"201 tags",
       [](Bytes &b) {
         // The second run is stretched along with the count, 2 + 199 = 201, so that the table size
         // is the only bound broken.
         Put16(b, kTegCount, 201);
         PutGrop(b, 1, 7, 0, 2, 199);
       }},
      {"65 groups",
       [](Bytes &b) {
         // Records 2..63 empty and what would be record 64 (the first
         // bytes of the tag switches) fitting too.
         for (int g = 2; g < 64; ++g) PutGrop(b, g, uint8_t(g + 10), 1, 3, 0);
         // A record 64 would start at 11 + 8 * 64 = 523, the first switch byte. With this 3 it
         // reads as a run starting at tag 3 with 0 tags, like the empty records before it, leaving
         // the count of 65 as the only thing wrong.
         b[kAktiv + 2] = 3;
         b[kGropCount] = 65;
       }},
      {"255 groups", [](Bytes &b) { b[kGropCount] = 255; }},
      {"run whose end wraps at 16 bits to 1",
       [](Bytes &b) {
         // 2 + 0xFFFF = 65537, which is 1 when cut to 16 bits. The count of 1 matches that wrapped
         // end, so only a sum taken in a wider type finds the run too long.
         PutGrop(b, 1, 7, 0, 2, 0xFFFF);
         Put16(b, kTegCount, 1);
       }},
      {"run ending past the table", [](Bytes &b) { PutGrop(b, 1, 7, 0, 2, 199); }},
      {"name of 17 bytes", [](Bytes &b) { b[kNameLen + 1] = 17; }},
      {"name of 17 bytes in a free slot", [](Bytes &b) { b[kNameLen + 199] = 17; }},
      {"Float of 0 bytes", [](Bytes &b) { b[kTegSize + 1] = 0; }},
      {"Integer of 3 bytes", [](Bytes &b) { b[kTegSize + 2] = 3; }},
      {"Boolean of 8 bytes", [](Bytes &b) { b[kTegSize + 0] = 8; }},
      {"counted tag of no size", [](Bytes &b) { Put16(b, kTegCount, 4); }},
      {"polled tag of no size", [](Bytes &b) { PutGrop(b, 1, 7, 0, 2, 2); }},
  };
  for (const auto &c : cases) {
    Bytes b = HandMade();
    Put32(b, kNcom, 1);  // would show if anything were taken
    c.edit(b);
    WriteAll(kFile, b);
    EXPECT_EQ(LoadFile(), 2) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
    EXPECT_EQ(ValueAddr[1], &client) << c.what;
  }
}

// What breaks no bound loads as it stands, whatever the import would have
// made of it.
TEST_F(ProjectTest, FileWithinTheBoundsLoadsAsItStands) {
  struct {
    const char *what;
    std::function<void(Bytes &)> edit;
  } cases[] = {
      {"first run not at 0", [](Bytes &b) { PutGrop(b, 0, 3, 1, 1, 1); }},
      {"gap between runs", [](Bytes &b) { PutGrop(b, 0, 3, 1, 0, 1); }},
      {"overlapping runs", [](Bytes &b) { PutGrop(b, 1, 7, 0, 1, 2); }},
      {"runs end before the tag count",
       [](Bytes &b) {
         // Tag 3 also gets a size here, since a counted tag without one is refused.
         Put16(b, kTegCount, 4);
         b[kTegSize + 3] = 2;
       }},
      {"runs end after the tag count", [](Bytes &b) { Put16(b, kTegCount, 2); }},
      {"run ending at the table's end",
       [](Bytes &b) {
         // 2 + 198 = 200, exactly the end of the table and so still allowed. Every tag the run now
         // covers needs a size, hence the loop.
         PutGrop(b, 1, 7, 0, 2, 198);
         for (int t = 3; t < 200; ++t) b[kTegSize + t] = 1;
       }},
      {"type 4", [](Bytes &b) { b[kType + 2] = 4; b[kTegSize + 2] = 4; }},
      {"type 255", [](Bytes &b) { b[kType + 0] = 255; }},
      {"Integer of 4 bytes", [](Bytes &b) { b[kTegSize + 2] = 4; }},
      {"Boolean of 2 bytes", [](Bytes &b) { b[kTegSize + 0] = 2; }},
      {"Float of 2 bytes", [](Bytes &b) { b[kTegSize + 1] = 2; }},
      {"Timer of 2 bytes", [](Bytes &b) { b[kType + 2] = 2; }},
  };
  for (const auto &c : cases) {
    Bytes b = HandMade();
    c.edit(b);
    WriteAll(kFile, b);
    EXPECT_EQ(LoadFile(), 0) << c.what;
    // Compared with the edited image as a whole, so a loader that silently corrected a run, type
    // or size would fail here.
    EXPECT_EQ(Snapshot(), WithoutAddresses(b)) << c.what;
  }
}

// A loaded tag whose size is not its type's is polled at its size, and a
// type code beyond Float is kept.
TEST_F(ProjectTest, LoadedTagIsPolledAtItsSize) {
  Import(FourTypes(3));
  ASSERT_EQ(SaveFile(), 0);
  Bytes b = ReadAll(kFile);
  b[kTegSize + 3] = 2;  // the Float
  b[kType + 1] = 6;     // the Integer
  WriteAll(kFile, b);
  ASSERT_EQ(LoadFile(), 0);
  EXPECT_EQ(GetTegType(1), 6);
  float f = 0;
  EXPECT_EQ(SetAddrValFloat(3, &f), 0) << "a Float variable is 4 bytes";
  sim.ClearLog();
  SetTimeOut(1000);
  ASSERT_EQ(StartThread(0), 1);
  ASSERT_TRUE(WaitUntil([] { return ValTegBad(3) == 1; }));
  StopThread();
  ASSERT_TRUE(WaitUntil([] { return zentrik::ThreadRun == 0; }));
  const Bytes req = Requests().front();
  // The entries: size, then the address; the Float's asks for 2 bytes.
  ASSERT_EQ(req.size(), 11u + 12 + 1);
  // The entries start after 11 bytes and take 3 bytes each, so the sizes of tags 0 to 3 stand at
  // 11, 14, 17 and 20.
  EXPECT_EQ(req[11], 1);
  EXPECT_EQ(req[14], 2);
  EXPECT_EQ(req[17], 4);
  EXPECT_EQ(req[20], 2);
  // The value is still read as an Integer although the type code of the tag is now 6, because its
  // size of 2 was kept.
  EXPECT_EQ(ValTegInteger(1), 1234);
  EXPECT_EQ(uint32_t(ValTegFloatC(3)), 0u) << "the Float's low 2 bytes";
}

TEST_F(ProjectTest, FreeRecordsAndSlotsMayHoldAnything) {
  Bytes b = HandMade();
  // Record 5 lies beyond the group count of 2, so its run, ending at 1400 and far past the table,
  // is not checked.
  PutGrop(b, 5, 9, 1, 500, 900);
  b[kType + 150] = 7;
  b[kTegSize + 150] = 9;
  // The longest length allowed: name lengths are checked in free slots too, where 17 would have
  // the file refused, while type and size may be anything.
  b[kNameLen + 150] = 16;
  WriteAll(kFile, b);
  ASSERT_EQ(LoadFile(), 0);
  int32_t aktiv, first, num;
  EXPECT_EQ(GetInfoGrop(5, &aktiv, &first, &num), 9);
  EXPECT_EQ(first, 500);
  EXPECT_EQ(num, 900);
  EXPECT_EQ(GetTegType(150), 7);
  int32_t g = 0;
  // The record does hold address 9, as GetInfoGrop showed, but the search covers only the counted
  // groups.
  EXPECT_EQ(FingGrop(9, &g), 0) << "a free record is no group";
}

}  // namespace
