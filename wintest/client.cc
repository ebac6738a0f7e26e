// Windows test client: loads Zentrik.dll by its file name, binds the exports
// by name and runs the main paths against the station simulator on COM1.
//
//   client.exe STATION:TAGS:NAME=VALUE...
//
// Each argument names a station on the line, its tag count and one tag whose
// value stays put unless written. Once it prints REPLUG, run.sh kills the
// simulator and starts a new one on the same line. The client exits 0 when
// every step passed.
#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"
#include "zentrik/zentrik_poll.h"
#include "zentrik/zentrik_port.h"

namespace {

constexpr const char *kExports[] = {
    "Ini_COM",         "Exit_COM",          "GetNCOM",
    "GetStredCOM",     "GetCOMIni",         "ErrorCode",
    "OK_Noy_Kon",      "Conf_Kon",          "Size_Teg",
    "Offset_Teg",      "GetAllSizeTeg",     "GetAllGropTeg",
    "GetInfoGrop",     "GetInfoTeg",        "StringNameTeg",
    "SetAktivGrop",    "SetAktivTeg",       "GetTegType",
    "GetTegAktiv",     "FingGrop",          "FingTeg",
    "New_Grop",        "SaveFile",          "LoadFile",
    "StartThread",     "StopThread",        "StredThread",
    "SetTimeOut",      "ValTegBad",         "ValTegBoolean",
    "ValTegInteger",   "ValTegTimer",       "ValTegFloatVB",
    "ValTegFloatC",    "WriteBoolean",      "WriteInteger",
    "WriteTimer",      "WriteFloat",        "StopWriteTeg",
    "GetWriteTeg",     "SetAddrValBoolean", "SetAddrValInteger",
    "SetAddrValTimer", "SetAddrValFloat",   "SetAddrValBad",
    "KillAddrValTeg",  "KillAddrValBad"};
static_assert(std::size(kExports) == 47);

// The diagnostics, exported beside them.
constexpr const char *kDiagExports[] = {
    "ZentrikDiagGetCounters", "ZentrikDiagResetCounters",
    "ZentrikDiagSetTrace", "ZentrikDiagVerdictName"};
// The poll state and the port state, exported beside them too.
constexpr const char *kPollExports[] = {
    "ZentrikTegLive", "ZentrikTegQueued", "ZentrikPollGetInfo",
    "ZentrikPollWaitCycle", "ZentrikPollSetCycleFn"};
constexpr const char *kPortExports[] = {"ZentrikPortState", "ZentrikPortError",
                                        "ZentrikPortDevice"};
// 47 + 4 + 5 + 3 = 59. CheckExportTable() wants exactly this many entries, so a new export must be
// added to one of the four lists.
constexpr DWORD kExportCount = std::size(kExports) + std::size(kDiagExports) +
                               std::size(kPollExports) + std::size(kPortExports);

// The convention and the parameter list must match the export exactly: with __stdcall the callee
// removes the arguments, so on 32-bit Windows a wrong count here would leave the stack unbalanced
// after the call.
typedef int32_t(__stdcall *Fn0)();
typedef int32_t(__stdcall *Fn1)(int32_t);
typedef int32_t(__stdcall *Fn2)(int32_t, int32_t);
typedef int16_t(__stdcall *Fn0Short)();
typedef float(__stdcall *FnFloat)(int32_t);
typedef int32_t(__stdcall *FnWriteFloat)(int32_t, float);
// The same export called with the float's bits pushed as an integer, so
// that nothing on the client's side touches them.
typedef int32_t(__stdcall *FnWriteFloatBits)(int32_t, uint32_t);
typedef int32_t(__stdcall *FnName)(int32_t, unsigned char *);
typedef int32_t(__stdcall *FnFindTeg)(int32_t, const char *, int32_t *,
                                      int32_t *);

// The exports the steps call, bound by name from one loaded module.
struct Api {
  Fn2 Ini_COM;
  Fn0 Exit_COM, GetNCOM, GetStredCOM, GetCOMIni, ErrorCode;
  Fn1 OK_Noy_Kon, Conf_Kon, New_Grop;
  Fn0Short Size_Teg;
  Fn0 GetAllSizeTeg, GetAllGropTeg;
  FnName StringNameTeg;
  Fn1 GetTegType;
  FnFindTeg FingTeg;
  Fn0 SaveFile, LoadFile;
  Fn1 StartThread;
  Fn0 StopThread, StredThread;
  Fn1 SetTimeOut;
  Fn1 ValTegBad, ValTegBoolean, ValTegInteger, ValTegTimer, ValTegFloatC;
  FnFloat ValTegFloatVB;
  Fn2 WriteBoolean, WriteInteger, WriteTimer;
  FnWriteFloat WriteFloat;
  FnWriteFloatBits WriteFloatBits;
  Fn1 GetWriteTeg, StopWriteTeg;
};

template <typename F>
void Bind(HMODULE lib, F &fn, const char *name) {
  fn = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(lib, name)));
  // Ends the run at once, since the later steps call through these pointers without testing them.
  if (fn == nullptr) {
    std::printf("FAIL bind %s\n", name);
    std::exit(1);
  }
}

Api BindAll(HMODULE lib) {
  Api a;
#define ZENTRIK_BIND(name) Bind(lib, a.name, #name)
  ZENTRIK_BIND(Ini_COM);
  ZENTRIK_BIND(Exit_COM);
  ZENTRIK_BIND(GetNCOM);
  ZENTRIK_BIND(GetStredCOM);
  ZENTRIK_BIND(GetCOMIni);
  ZENTRIK_BIND(ErrorCode);
  ZENTRIK_BIND(OK_Noy_Kon);
  ZENTRIK_BIND(Conf_Kon);
  ZENTRIK_BIND(New_Grop);
  ZENTRIK_BIND(Size_Teg);
  ZENTRIK_BIND(GetAllSizeTeg);
  ZENTRIK_BIND(GetAllGropTeg);
  ZENTRIK_BIND(StringNameTeg);
  ZENTRIK_BIND(GetTegType);
  ZENTRIK_BIND(FingTeg);
  ZENTRIK_BIND(SaveFile);
  ZENTRIK_BIND(LoadFile);
  ZENTRIK_BIND(StartThread);
  ZENTRIK_BIND(StopThread);
  ZENTRIK_BIND(StredThread);
  ZENTRIK_BIND(SetTimeOut);
  ZENTRIK_BIND(ValTegBad);
  ZENTRIK_BIND(ValTegBoolean);
  ZENTRIK_BIND(ValTegInteger);
  ZENTRIK_BIND(ValTegTimer);
  ZENTRIK_BIND(ValTegFloatC);
  ZENTRIK_BIND(ValTegFloatVB);
  ZENTRIK_BIND(WriteBoolean);
  ZENTRIK_BIND(WriteInteger);
  ZENTRIK_BIND(WriteTimer);
  ZENTRIK_BIND(WriteFloat);
  // The macro uses the field's name as the export's name. This field is a second view of
  // WriteFloat under another type, so its export is spelled out.
  Bind(lib, a.WriteFloatBits, "WriteFloat");
  ZENTRIK_BIND(GetWriteTeg);
  ZENTRIK_BIND(StopWriteTeg);
#undef ZENTRIK_BIND
  return a;
}

// Counted up by Check() alone; main() turns it into the last line and the exit code.
int failures = 0;

bool Check(bool ok, const char *step, const std::string &detail = "") {
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", step,
              detail.empty() ? "" : ": ", detail.c_str());
  // Output to a pipe is held in a buffer, so without the flush the steps already passed would be
  // lost if a later one crashed or hung.
  std::fflush(stdout);
  if (!ok) ++failures;
  return ok;
}

std::string Num(long long n) { return std::to_string(n); }

// Polls `done` every 10 ms for at most `ms` milliseconds.
template <typename F>
bool WaitFor(F done, DWORD ms) {
  for (const DWORD start = GetTickCount(); !done();) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32. The condition is tested before the time, so it is tried at least once, and once
    // more after the last sleep.
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
}

// One argument: a station, its tag count and one of its tags with the value
// it holds.
struct StationTag {
  int station;
  int tags;
  std::string name;
  std::string value;
  // Build() fills teg and type from FingTeg(). Bits(), Value() and the write steps work only after
  // that.
  int32_t teg = -1;
  int32_t type = -1;
};

bool Parse(const char *arg, StationTag *s) {
  char name[32], value[32];
  // "3:40:Level=12" gives station 3, 40 tags, name Level and value 12. An empty name or value, or
  // a name longer than 31 characters, stops the scan early and the count is not 4.
  if (std::sscanf(arg, "%d:%d:%31[^=]=%31s", &s->station, &s->tags, name,
                  value) != 4)
    return false;
  s->name = name;
  s->value = value;
  return true;
}

// The 32 bits the value getters return for the argument's value.
uint32_t Bits(const StationTag &s) {
  if (s.type == ZENTRIK_TYPE_FLOAT)
    return std::bit_cast<uint32_t>(std::strtof(s.value.c_str(), nullptr));
  // Base 0 takes 0x10 as 16 and a leading 0 as octal. The casts below cut the number to the type's
  // width without a sign: an Integer given as -1 becomes 0xFFFF.
  const uint32_t v = uint32_t(std::strtoll(s.value.c_str(), nullptr, 0));
  return s.type == ZENTRIK_TYPE_BOOLEAN   ? uint8_t(v)
         : s.type == ZENTRIK_TYPE_INTEGER ? uint16_t(v)
                                          : v;
}

// Gives the library's value in the same form as Bits(), so that the two compare with ==. An
// Integer or Boolean getter that extended the sign into the upper bits would fail that comparison.
uint32_t Value(const Api &a, const StationTag &s) {
  switch (s.type) {
    case ZENTRIK_TYPE_BOOLEAN:
      return uint32_t(a.ValTegBoolean(s.teg));
    case ZENTRIK_TYPE_INTEGER:
      return uint32_t(a.ValTegInteger(s.teg));
    case ZENTRIK_TYPE_TIMER:
      return uint32_t(a.ValTegTimer(s.teg));
    default: return std::bit_cast<uint32_t>(a.ValTegFloatVB(s.teg));
  }
}

// Queues a write of a value different from the expected one; returns it.
uint32_t WriteOther(const Api &a, const StationTag &s) {
  // The new value is worked out from the argument, not from what the tag holds now, so the caller
  // must know that the station still has the argument's value if the write is to change anything.
  const uint32_t old = Bits(s);
  switch (s.type) {
    case ZENTRIK_TYPE_BOOLEAN:
      a.WriteBoolean(s.teg, old ? 0 : 1);
      return old ? 0 : 1;
    case ZENTRIK_TYPE_INTEGER:
      a.WriteInteger(s.teg, int32_t(old + 1));
      // Cut to 16 bits as in Bits(): an Integer argument of 65535 is sent as 65536 and expected
      // back as 0.
      return uint16_t(old + 1);
    case ZENTRIK_TYPE_TIMER:
      a.WriteTimer(s.teg, int32_t(old + 1));
      return old + 1;
    default: {
      // 21.5 becomes 22.0. Half a unit is exact in a float of this size, but a value above 8388608
      // could come out unchanged.
      const float f = std::bit_cast<float>(old) + 0.5f;
      a.WriteFloat(s.teg, f);
      return std::bit_cast<uint32_t>(f);
    }
  }
}

// Every exported name is plain: one entry per function, no "@N" decoration.
void CheckExportTable(HMODULE lib) {
  // A module handle is the address the image is mapped at, so the offsets in its headers become
  // pointers by adding them to base.
  auto *base = reinterpret_cast<const uint8_t *>(lib);
  auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto *exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(
      base + dir.VirtualAddress);
  auto *names = reinterpret_cast<const DWORD *>(base + exp->AddressOfNames);
  int decorated = 0;
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    if (std::strchr(reinterpret_cast<const char *>(base + names[i]), '@'))
      ++decorated;
  // Both counts are compared: a function exported by ordinal alone, or a gap between ordinals,
  // would raise NumberOfFunctions without adding a name.
  Check(exp->NumberOfNames == kExportCount &&
            exp->NumberOfFunctions == kExportCount && decorated == 0,
        "export table holds the 47, the diagnostics, the poll and the port "
        "state, plain names",
        Num(exp->NumberOfNames) + " names, " + Num(decorated) + " decorated");
  // The right number of names does not show that they are the right names, so each one is looked
  // up as well.
  int missing = 0;
  for (const char *name : kExports)
    if (GetProcAddress(lib, name) == nullptr) ++missing;
  for (const char *name : kDiagExports)
    if (GetProcAddress(lib, name) == nullptr) ++missing;
  for (const char *name : kPollExports)
    if (GetProcAddress(lib, name) == nullptr) ++missing;
  for (const char *name : kPortExports)
    if (GetProcAddress(lib, name) == nullptr) ++missing;
  Check(missing == 0, "every function found by its plain name",
        Num(missing) + " missing");
  // Two 4-byte arguments make 8, the number a decorated __stdcall name of Ini_COM would carry.
  Check(GetProcAddress(lib, "Ini_COM@8") == nullptr &&
            GetProcAddress(lib, "_Ini_COM@8") == nullptr,
        "decorated names are not exported");
}

// True when the library's port handle `h` no longer leads to a port. Its
// value may be reused by then, and Wine keeps no share lock on a serial
// device, so neither a closed-handle test nor a second open can tell.
bool Closed(int32_t h) {
  // GetCommState() fails for a closed handle and also for one whose value now belongs to something
  // other than a port, so both count as closed.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return !GetCommState(reinterpret_cast<HANDLE>(intptr_t(h)), &dcb);
}

// GetModuleHandleA() adds no reference, so asking does not itself keep the library loaded.
bool Loaded() { return GetModuleHandleA("Zentrik.dll") != nullptr; }

// A fresh directory for the project file; the library uses the current one.
std::string EnterTempDir() {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  // The process id keeps the directories of two runs at the same time apart.
  std::string dir = std::string(tmp) + "zentrik-" + Num(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  SetCurrentDirectoryA(dir.c_str());
  return dir;
}

int64_t FileSize(const char *name) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  // -1 for a file that is not there, to tell it from an empty one, which gives 0.
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &d)) return -1;
  return int64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow;
}

std::string ReadAll(const char *name) {
  std::string bytes;
  // Share mode 0 means the file must not be open elsewhere. A file that cannot be opened reads as
  // empty, so a comparison of two results means something only when the first is known to hold
  // data.
  HANDLE f = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.append(chunk, got);
  CloseHandle(f);
  return bytes;
}

// Directories are counted too, so the blocker in SaveInOneStep() has to be removed before the last
// count.
int FilesHere() {
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA("*", &d);
  int n = 0;
  if (find == INVALID_HANDLE_VALUE) return n;
  do {
    if (std::strcmp(d.cFileName, ".") != 0 && std::strcmp(d.cFileName, "..") != 0)
      ++n;
  } while (FindNextFileA(find, &d));
  FindClose(find);
  return n;
}

// The save writes a new file beside the old one and moves it over: the
// old file's bytes past the image stay, and a new file that cannot be made
// leaves the old one as it was.
void SaveInOneStep(const Api &a) {
  // Needs the 8923-byte file that Build() has just saved. The handle shares nothing, so it must be
  // closed before SaveFile() is called.
  HANDLE f = CreateFileA("Sorvik.con", FILE_APPEND_DATA, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  // 8923 + 1077 = 10000, the size expected after the save.
  const std::string tail(1077, 'T');
  WriteFile(f, tail.data(), DWORD(tail.size()), &done, nullptr);
  CloseHandle(f);
  // The order of the tests matters: substr(8923) throws on a shorter string, and the size test
  // before it rules that out. SaveFile() comes first because the rest looks at what it left.
  Check(a.SaveFile() == 0 && FileSize("Sorvik.con") == 10000 &&
            ReadAll("Sorvik.con").substr(8923) == tail && FilesHere() == 1,
        "SaveFile keeps the tail past the image, leaves no other file");
  const std::string before = ReadAll("Sorvik.con");
  const std::string blocker =
      "Sorvik.con." + Num(GetCurrentProcessId()) + ".tmp";
  // A directory under the name the library gives its new file makes the creation of that file
  // fail. The name must match the library's own, process id included, or the save would succeed
  // and the next check fail.
  CreateDirectoryA(blocker.c_str(), nullptr);
  const int32_t r = a.SaveFile();
  Check(r == 1 && ReadAll("Sorvik.con") == before,
        "SaveFile that cannot make its new file leaves the old one",
        "result " + Num(r));
  RemoveDirectoryA(blocker.c_str());
  Check(FilesHere() == 1, "no file left beside the project");
}

// Open, ping, configure and import every station, save and load the project.
void Build(const Api &a, std::vector<StationTag> &stations) {
  // The && fixes the order here and in the checks below: ErrorCode() must be read after the call
  // it reports on.
  Check(a.GetCOMIni() == 0 && a.Exit_COM() == 0 &&
            a.ErrorCode() == ZENTRIK_ERR_NO_PORT,
        "no port open after loading");
  Check(a.Ini_COM(2, 9600) == 0 && a.ErrorCode() == ZENTRIK_ERR_OPEN_COM2 &&
            a.GetNCOM() == 0,
        "missing COM2 refused with 3");
  // Result and code are taken before Check(), because the order in which the arguments of one call
  // are evaluated is not fixed and the code could be read before the opening.
  const int32_t opened = a.Ini_COM(1, 115200);
  const int32_t code = a.ErrorCode();
  Check(opened == 1 && code == ZENTRIK_OK, "Ini_COM(1, 115200)",
        "ErrorCode " + Num(code));
  Check(a.GetCOMIni() != 0 && a.GetNCOM() == 1 && a.GetStredCOM() == 115200,
        "port settings recorded");
  Check(a.Ini_COM(1, 115200) == 0 && a.ErrorCode() == ZENTRIK_ERR_PORT_OPEN,
        "second Ini_COM refused with 4");

  int absent = 1;
  for (const StationTag &s : stations)
    if (s.station == absent) ++absent;
  Check(a.OK_Noy_Kon(absent) == 0 && a.ErrorCode() == ZENTRIK_ERR_PING,
        ("no answer from station " + Num(absent)).c_str());

  int tags = 0;
  // The order is fixed: the ping, then the station's configuration, then its import as a group,
  // and only then can FingTeg() find its tag. Size_Teg() is read between the last two, while it
  // speaks of this station.
  for (StationTag &s : stations) {
    const std::string st = "station " + Num(s.station);
    const int32_t ping = a.OK_Noy_Kon(s.station);
    Check(ping == s.station && a.ErrorCode() == ZENTRIK_OK,
          (st + " answers ping").c_str(),
          "got " + Num(ping) + ", ErrorCode " + Num(a.ErrorCode()));
    const int32_t conf = a.Conf_Kon(s.station);
    Check(
        conf == 1 && a.Size_Teg() == s.tags, (st + " configuration").c_str(),
        "Size_Teg " + Num(a.Size_Teg()) + ", ErrorCode " + Num(a.ErrorCode()));
    const int32_t left = a.New_Grop(s.station);
    Check(left == 0 && a.ErrorCode() == ZENTRIK_OK, (st + " imported").c_str(),
          "New_Grop " + Num(left) + ", ErrorCode " + Num(a.ErrorCode()));
    tags += s.tags;
    unsigned char name[ZENTRIK_NAME_LEN + 1] = {};
    // Fills type and teg in the caller's vector, which is why this function takes it by non-const
    // reference; the later steps address the tag by this index.
    const bool found =
        a.FingTeg(s.station, s.name.c_str(), &s.type, &s.teg) == 1;
    Check(found && a.StringNameTeg(s.teg, name) == int32_t(s.name.size()) &&
              s.name == reinterpret_cast<char *>(name) &&
              a.GetTegType(s.teg) == s.type,
          (st + " tag " + s.name + " found").c_str());
  }
  // One group per station and the sum of their tags, so the arguments must name each station once.
  Check(
      a.GetAllGropTeg() == int32_t(stations.size()) &&
          a.GetAllSizeTeg() == tags,
      "group and tag counts",
      Num(a.GetAllGropTeg()) + " groups, " + Num(a.GetAllSizeTeg()) + " tags");

  Check(a.SaveFile() == 0 && FileSize("Sorvik.con") == 8923,
        "SaveFile writes 8923 bytes");
  // Opened with share mode 0, so the library can neither replace nor read the file; both calls
  // must answer 1. The handle has to be closed before SaveInOneStep() opens the file again.
  HANDLE held = CreateFileA("Sorvik.con", GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(held != INVALID_HANDLE_VALUE && a.SaveFile() == 1 && a.LoadFile() == 1,
        "project file held elsewhere is refused");
  CloseHandle(held);
  SaveInOneStep(a);
  // The file is 10000 bytes long by now, so this also shows that bytes past the image do not stop
  // a load.
  Check(a.LoadFile() == 0 && a.GetAllSizeTeg() == tags &&
            a.GetAllGropTeg() == int32_t(stations.size()),
        "LoadFile restores the tables");
}

// Poll, compare with the simulator, write one value per tag, stop.
void Poll(const Api &a, std::vector<StationTag> &stations) {
  a.SetTimeOut(50);
  Check(a.StartThread(0) == 1, "StartThread(0)");
  Check(a.StartThread(0) == 0, "second StartThread refused");
  for (const StationTag &s : stations) {
    const std::string tag = s.name + " of station " + Num(s.station);
    // ValTegBad() gives 1 for a good reading and 0 for a bad one, the reverse of what its name
    // suggests.
    Check(WaitFor([&] { return a.ValTegBad(s.teg) == 1; }, 10000),
          (tag + " read good").c_str());
    const uint32_t got = Value(a, s);
    // ValTegFloatC() returns the bits as an integer. It is called for tags of each type here and
    // must agree with the getter of the tag's own type.
    Check(got == Bits(s) && uint32_t(a.ValTegFloatC(s.teg)) == Bits(s),
          (tag + " = " + s.value).c_str(), "got bits " + Num(got));
  }
  // A second loop, so that each tag has been compared with its argument before the first write
  // changes anything on the line.
  for (const StationTag &s : stations) {
    const std::string tag = s.name + " of station " + Num(s.station);
    const uint32_t want = WriteOther(a, s);
    Check(WaitFor([&] { return a.GetWriteTeg(s.teg) == 1; }, 10000),
          (tag + " write acknowledged").c_str());
    // Waited for apart from the acknowledgement, since the new value shows only when a later poll
    // has read the tag again.
    Check(WaitFor([&] { return Value(a, s) == want; }, 10000),
          (tag + " reads back the written value").c_str(),
          "got bits " + Num(Value(a, s)));
  }
  // A signalling NaN reaches the station and comes back bit for bit.
  constexpr uint32_t kSignallingNan = 0x7F800001;
  for (const StationTag &s : stations) {
    if (s.type != ZENTRIK_TYPE_FLOAT) continue;
    const std::string tag = s.name + " of station " + Num(s.station);
    a.WriteFloatBits(s.teg, kSignallingNan);
    const bool kept =
        WaitFor([&] { return a.GetWriteTeg(s.teg) == 1; }, 10000) &&
        WaitFor([&] {
          // Compared through the integer getter: a float returned on 32-bit x86 passes through a
          // floating-point register, and loading a signalling NaN there sets its quiet bit,
          // turning 7F800001 into 7FC00001.
          return uint32_t(a.ValTegFloatC(s.teg)) == kSignallingNan;
        }, 10000);
    Check(kept, (tag + " keeps the bits 7F800001 of WriteFloat").c_str(),
          "got bits " + Num(uint32_t(a.ValTegFloatC(s.teg))));
  }
  Check(a.StredThread() >= 0, "cycle time", Num(a.StredThread()) + " ms");
  Check(a.StopThread() == 1, "StopThread");
}

// True when each tag has the state `good`. Called with 0 it asks that all are bad, which is more
// than not all being good.
bool AllGood(const Api &a, const std::vector<StationTag> &stations, int32_t good) {
  for (const StationTag &s : stations)
    if (a.ValTegBad(s.teg) != good) return false;
  return true;
}

// run.sh kills the simulator and starts a new one on the same line when
// asked: the library sees the port go, and reopens it and polls on by
// itself; a write queued meanwhile reaches the new simulator.
void Replug(const Api &a, const std::vector<StationTag> &stations) {
  a.SetTimeOut(50);
  Check(a.StartThread(0) == 1 &&
            WaitFor([&] { return AllGood(a, stations, 1); }, 10000),
        "polling before the simulator is killed");
  std::printf("REPLUG\n");
  // run.sh acts on this line while the client waits below, so it must leave the buffer now.
  std::fflush(stdout);
  DWORD t0 = GetTickCount();
  bool ok = WaitFor(
      [&] { return a.GetCOMIni() == 0 && AllGood(a, stations, 0); }, 10000);
  Check(ok, "lost port reads GetCOMIni 0, its tags bad",
        Num(GetTickCount() - t0) + " ms after the kill was asked for");
  const StationTag &s = stations.front();
  // Poll() has changed these tags, but the new simulator starts again from the arguments' values,
  // so the write is once more worked out from Bits(). It is queued while the port is gone.
  const uint32_t want = WriteOther(a, s);
  t0 = GetTickCount();
  ok = WaitFor([&] { return a.GetCOMIni() != 0 && AllGood(a, stations, 1); },
               20000);
  Check(ok, "port back by itself, tags good",
        Num(GetTickCount() - t0) + " ms after the loss was seen");
  Check(WaitFor([&] { return a.GetWriteTeg(s.teg) == 1 && Value(a, s) == want; },
                10000),
        "write queued while lost delivered");
  // Starts at 1 because the first station's tag now holds the value just written.
  for (size_t i = 1; i < stations.size(); ++i)
    Check(Value(a, stations[i]) == Bits(stations[i]),
          ("value of the new simulator: " + stations[i].name).c_str());
  Check(a.StopThread() == 1, "StopThread");
}

// The counters after the polling, and the trace callback (standard calling
// convention, as the header declares it) of one ping per station.
struct TraceSeen {
  int calls = 0;
  int good = 0;
  // Compared with the sum over the arguments: stations 1 and 3 must give 4, so an exchange
  // reported under a wrong number shows up without keeping a list.
  int stations = 0;  // sum of the stations seen
};

void __stdcall OnExchange(const ZentrikDiagExchange *x, void *context) {
  auto *seen = static_cast<TraceSeen *>(context);
  ++seen->calls;
  // A size other than the client's own would mean that the two sides disagree on the layout of the
  // struct. The other values are those expected of an answered ping.
  if (x->size == sizeof(ZentrikDiagExchange) &&
      x->verdict == ZENTRIK_DIAG_GOOD && x->command == 0xC0 &&
      x->reply_len > 0 && x->request_len == 11)
    ++seen->good;
  seen->stations += x->station;
}

void Diagnostics(HMODULE lib, const Api &a,
                 const std::vector<StationTag> &stations) {
  // decltype takes the type, calling convention included, from the header without using the
  // function, so nothing has to be linked and Bind() supplies the address.
  decltype(&ZentrikDiagGetCounters) get;
  decltype(&ZentrikDiagResetCounters) reset;
  decltype(&ZentrikDiagSetTrace) set_trace;
  decltype(&ZentrikDiagVerdictName) name;
  Bind(lib, get, "ZentrikDiagGetCounters");
  Bind(lib, reset, "ZentrikDiagResetCounters");
  Bind(lib, set_trace, "ZentrikDiagSetTrace");
  Bind(lib, name, "ZentrikDiagVerdictName");
  // The poll thread asked to stop ends within one group's exchanges.
  Sleep(1000);
  ZentrikDiagCounters line{};
  line.size = sizeof line;
  const int32_t got = get(ZENTRIK_DIAG_LINE, &line);
  Check(got == 1 && line.requests_sent > 0 &&
            line.good_replies > 0 && line.bytes_sent > 0 && line.bytes_received > 0,
        "line counters after polling",
        Num(line.requests_sent) + " requests, " + Num(line.good_replies) + " good");
  Check(reset() == 1 && get(ZENTRIK_DIAG_LINE, &line) == 1 &&
            line.requests_sent == 0,
        "counters reset");
  TraceSeen seen;
  int sum = 0;
  Check(set_trace(OnExchange, &seen) == 1, "trace registered");
  for (const StationTag &s : stations) {
    a.OK_Noy_Kon(s.station);
    sum += s.station;
  }
  // Removed before the next ping, which must not be counted, and before `seen` goes out of scope,
  // as the library holds its address.
  set_trace(nullptr, nullptr);
  a.OK_Noy_Kon(stations.front().station);
  const int n = int(stations.size());
  Check(seen.calls == n && seen.good == n && seen.stations == sum,
        "trace of one ping per station",
        Num(seen.calls) + " calls, " + Num(seen.good) + " good");
  ZentrikDiagCounters one{};
  one.size = sizeof one;
  const int32_t got_one = get(stations.front().station, &one);
  // Two requests since the reset: the traced ping and the one sent after the trace was removed.
  Check(got_one == 1 && one.requests_sent == 2 &&
            one.good_replies == 2 && one.last_round_trip_us > 0,
        "station counters of the pings", Num(one.requests_sent) + " requests");
  Check(std::strcmp(name(ZENTRIK_DIAG_BAD_DATA_CHECKSUM), "bad_data_checksum") == 0,
        "verdict names");
}

struct CyclesSeen {
  // Written on the poll thread and read on the main one, hence volatile and the interlocked calls
  // in OnCycle().
  volatile LONG calls = 0;
  volatile LONG last = 0;
  volatile DWORD thread = 0;  // of the last call
};

void __stdcall OnCycle(uint32_t cycles, void *context) {
  auto *seen = static_cast<CyclesSeen *>(context);
  InterlockedIncrement(&seen->calls);
  InterlockedExchange(&seen->last, LONG(cycles));
  seen->thread = GetCurrentThreadId();
}

// Live values, the queue, the cycle count, a wait for the end of a cycle
// and the cycle function (standard calling convention) through the DLL.
void PollState(HMODULE lib, const Api &a,
               const std::vector<StationTag> &stations) {
  decltype(&ZentrikTegLive) live;
  decltype(&ZentrikTegQueued) queued;
  decltype(&ZentrikPollGetInfo) info;
  decltype(&ZentrikPollWaitCycle) wait;
  decltype(&ZentrikPollSetCycleFn) set_fn;
  Bind(lib, live, "ZentrikTegLive");
  Bind(lib, queued, "ZentrikTegQueued");
  Bind(lib, info, "ZentrikPollGetInfo");
  Bind(lib, wait, "ZentrikPollWaitCycle");
  Bind(lib, set_fn, "ZentrikPollSetCycleFn");
  const StationTag &s = stations.front();
  uint32_t bits = 0;
  // The last good reading stays good after a stop, so ValTegBad() still gives 1; live() also asks
  // for a running poll thread and gives 0.
  Check(a.ValTegBad(s.teg) == 1 && live(s.teg, &bits) == 0,
        "no value live while no poll thread runs");
  // With no poll thread the write stays queued and can be looked at. It is withdrawn in the same
  // check, or the StartThread() below would send it.
  a.WriteTimer(s.teg, int32_t(Value(a, s)));
  Check(queued(s.teg, &bits) == 1 && bits == Value(a, s) &&
            a.StopWriteTeg(s.teg) == 1 && queued(s.teg, &bits) == 0,
        "queued write told with its value");
  ZentrikPollInfo before{};
  before.size = sizeof before;
  Check(info(&before) == 1 && before.running == 0, "poll info, stopped");
  CyclesSeen seen;
  Check(set_fn(OnCycle, &seen) == 1, "cycle function registered");
  a.SetTimeOut(20);
  // The wait ends when the count passes the number given. Using the count from before the start
  // means that a cycle which ends before wait() is called is not missed.
  Check(a.StartThread(0) == 1 && wait(before.cycles, 10000) == 1,
        "a wait ends with the first cycle");
  ZentrikPollInfo now{};
  now.size = sizeof now;
  // Nothing slow may come between the wait and this call: a second cycle ending first would make
  // the count before.cycles + 2.
  info(&now);
  Check(now.running == 1 && now.cycles == before.cycles + 1 &&
            now.cycle_end_us > 0,
        "poll info counts the cycle", Num(now.cycles - before.cycles));
  bool all_live = true;
  for (const StationTag &t : stations)
    all_live = all_live && live(t.teg, &bits) == 1 && bits == Value(a, t);
  Check(all_live, "every tag live after the cycle");
  Check(WaitFor([&] { return seen.calls >= 3; }, 10000) &&
            seen.thread != GetCurrentThreadId(),
        "cycle function called on the poll thread", Num(seen.calls) + " calls");
  set_fn(nullptr, nullptr);
  const LONG calls = seen.calls;
  info(&now);
  // Two waits let two whole cycles pass: with now.cycles 7 the first ends at 8 and the second at
  // 9. A function still registered would have been called by then.
  wait(now.cycles, 10000);
  wait(now.cycles + 1, 10000);
  Check(seen.calls == calls, "no call once removed");
  // StopThread() returns before the thread has ended, so the end is waited for through `running`.
  Check(a.StopThread() == 1 && WaitFor([&] {
          ZentrikPollInfo i{};
          i.size = sizeof i;
          return info(&i) == 1 && i.running == 0;
        }, 5000) && live(s.teg, &bits) == 0,
        "stopped: nothing live");
}

// The port's state and the system's reason for a port that does not open
// (COM2 is a directory to Wine).
void PortReasons(HMODULE lib, const Api &a) {
  decltype(&ZentrikPortState) state;
  decltype(&ZentrikPortError) error;
  decltype(&ZentrikPortDevice) device;
  Bind(lib, state, "ZentrikPortState");
  Bind(lib, error, "ZentrikPortError");
  Bind(lib, device, "ZentrikPortDevice");
  char text[128];
  // text still holds "COM2" when device 3 is asked for, so the empty string shows that a refused
  // call clears the buffer.
  Check(device(2, text, sizeof text) == 1 && std::strcmp(text, "COM2") == 0 &&
            device(3, text, sizeof text) == 0 && text[0] == 0,
        "device names");
  Check(state() == ZENTRIK_PORT_OPEN && a.Exit_COM() != 0 &&
            state() == ZENTRIK_PORT_CLOSED,
        "port state open, then closed");
  int32_t code = 0;
  text[0] = 0;
  const int32_t r = a.Ini_COM(2, 9600);
  const int32_t noted = error(&code, text, sizeof text);
  // Windows ends its message texts with a line break, which the library must have cut off. The
  // text[0] test keeps strlen(text) - 1 from going below zero.
  Check(r == 0 && a.ErrorCode() == ZENTRIK_ERR_OPEN_COM2 && noted == 1 &&
            code != 0 && text[0] != 0 && text[std::strlen(text) - 1] != '\n',
        "the system's reason for COM2", Num(code) + " " + text);
  // Leaves COM1 open again, as the pings in Diagnostics() and the polling in PollState() need it.
  Check(a.Ini_COM(1, 115200) == 1 && error(&code, nullptr, 0) == 0 &&
            code == 0 && state() == ZENTRIK_PORT_OPEN,
        "an opening clears the reason");
}

// The poll thread holds the library while it runs; the last reference
// going away unloads it and closes the port.
void Unload(size_t groups) {
  HMODULE lib = LoadLibraryA("Zentrik.dll");
  Api b = BindAll(lib);
  // GetNCOM() is 0 before the load and 1 after it: nothing is left of the earlier instance, and
  // the port number comes from the project file that Build() saved.
  Check(b.GetNCOM() == 0 && b.LoadFile() == 0 && b.GetNCOM() == 1 &&
            b.GetAllGropTeg() == int32_t(groups),
        "fresh library loads the project");
  Check(b.Ini_COM(b.GetNCOM(), b.GetStredCOM()) == 1 && b.StartThread(0) == 1,
        "polling again");
  FreeLibrary(lib);
  // Gives an unload, if one were to happen, time to show before the check.
  Sleep(200);
  Check(Loaded(), "FreeLibrary while polling keeps it loaded");
  lib = LoadLibraryA("Zentrik.dll");
  b = BindAll(lib);
  const int32_t port = b.GetCOMIni();
  // Port 1 without a LoadFile() shows that this is the instance from before; a fresh one gives 0,
  // as checked above.
  Check(b.GetNCOM() == 1 && port != 0 && !Closed(port) && b.StopThread() == 1,
        "same instance, port open, stopped");
  FreeLibrary(lib);
  Check(WaitFor([] { return !Loaded(); }, 5000),
        "last reference gone: unloaded");
  // The handle's value was kept from before the unload, as there is no library left to ask for it.
  Check(Closed(port), "unloading closed the port");

  // Stopping and unloading at once races the thread's own end.
  bool unloaded = true;
  for (int i = 0; i < 20 && unloaded; ++i) {
    lib = LoadLibraryA("Zentrik.dll");
    b = BindAll(lib);
    b.LoadFile();
    // Time-outs 0 and 1 combine with sleeps of 0, 1 and 2 ms, so the stop falls at different
    // points of the thread's work; the six pairs repeat every six rounds.
    b.SetTimeOut(i % 2);
    b.Ini_COM(1, 115200);
    const int32_t h = b.GetCOMIni();
    b.StartThread(0);
    Sleep(i % 3);
    b.StopThread();
    FreeLibrary(lib);
    // h != 0 is needed because a port that never opened would also pass as closed. The first
    // failure ends the loop, as later rounds would start from a library still loaded.
    unloaded = WaitFor([] { return !Loaded(); }, 5000) && h != 0 && Closed(h);
  }
  Check(unloaded, "stop and unload at once, 20 times");
}

int Usage() {
  std::printf("usage: client.exe STATION:TAGS:NAME=VALUE...\n");
  // Apart from 1, which means that a step failed.
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<StationTag> stations;
  for (int i = 1; i < argc; ++i) {
    StationTag s;
    if (!Parse(argv[i], &s)) return Usage();
    stations.push_back(s);
  }
  if (stations.empty()) return Usage();
  // Comes before any save or load, as the library works in the current directory. The DLL is then
  // looked up by bare name, so it should lie beside client.exe and not where the client was
  // started.
  const std::string dir = EnterTempDir();

  HMODULE lib = LoadLibraryA("Zentrik.dll");
  if (!Check(lib != nullptr, "LoadLibraryA(\"Zentrik.dll\")")) return 1;
  CheckExportTable(lib);
  const Api a = BindAll(lib);
  // The order of the steps matters: Build() opens the port and finds the tags, Poll() changes the
  // values, Replug() brings a fresh simulator, and PortReasons() closes and reopens the port for
  // the two steps after it.
  Build(a, stations);
  Poll(a, stations);
  Replug(a, stations);
  PortReasons(lib, a);
  Diagnostics(lib, a, stations);
  PollState(lib, a, stations);
  Check(a.Exit_COM() != 0 && a.GetCOMIni() == 0, "Exit_COM");
  FreeLibrary(lib);
  // Unload() starts from a library that is gone, so this has to be waited for first.
  Check(WaitFor([] { return !Loaded(); }, 5000), "FreeLibrary unloads");
  Unload(stations.size());

  // Ending the process while polling: the library only closes the port,
  // and the process ends (run.sh sees a hang as a timeout).
  lib = LoadLibraryA("Zentrik.dll");
  // This instance is neither stopped nor freed, so the poll thread is still running when main()
  // returns.
  const Api c = BindAll(lib);
  c.LoadFile();
  c.SetTimeOut(0);
  Check(c.Ini_COM(1, 115200) == 1 && c.StartThread(0) == 1,
        "exit while polling");
  Sleep(100);
  // RemoveDirectoryA() takes only an empty directory that is not in use, so the project file goes
  // first and the client steps out of the directory.
  DeleteFileA("Sorvik.con");
  SetCurrentDirectoryA("..");
  RemoveDirectoryA(dir.c_str());
  std::printf("%s: %d failed\n", failures == 0 ? "PASS" : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}
