// The exported C interface: a thin adapter over the library's inside.
// Indices outside the tables are answered with 0 and fill nothing.
#include <algorithm>
#include <bit>

#include "frame.h"
#include "poll_engine.h"
#include "project.h"
#include "serial.h"
#include "tags.h"
#include "values.h"
#include "zentrik/zentrik.h"

using namespace zentrik;

extern "C" {

int32_t ZENTRIK_CALL Ini_COM(int32_t ncom, int32_t baud) {
  return IniCom(ncom, baud);
}
int32_t ZENTRIK_CALL Exit_COM(void) { return ExitCom(); }
int32_t ZENTRIK_CALL GetNCOM(void) { return NCOM; }
int32_t ZENTRIK_CALL GetStredCOM(void) { return StredCOM; }
int32_t ZENTRIK_CALL GetCOMIni(void) { return hCom; }
int32_t ZENTRIK_CALL ErrorCode(void) { return ErrReg; }

int32_t ZENTRIK_CALL OK_Noy_Kon(int32_t addr) { return OkNoyKon(addr); }
int32_t ZENTRIK_CALL Conf_Kon(int32_t addr) { return ConfKon(addr); }
// The cast keeps 16 bits: a stored 40000 would come back as -25536.
int16_t ZENTRIK_CALL Size_Teg(void) { return int16_t(KonCfg.SizeTeg.load()); }
int16_t ZENTRIK_CALL Offset_Teg(void) {
  return int16_t(KonCfg.OffsetTeg.load());
}

int32_t ZENTRIK_CALL GetAllSizeTeg(void) { return AllSizeTeg; }
int32_t ZENTRIK_CALL GetAllGropTeg(void) { return AllGropTeg; }

int32_t ZENTRIK_CALL GetInfoGrop(int32_t grop, int32_t *aktiv,
                                 int32_t *first_teg, int32_t *num_teg) {
  if (!GropIndex(grop)) return 0;
  *aktiv = Grop[grop].Aktiv;
  *first_teg = Grop[grop].FirstTeg;
  *num_teg = Grop[grop].NumTeg;
  // The result is the group's address, so a group with address 0 answers 0 just as a bad index
  // does; only the filled outputs differ.
  return Grop[grop].Addr;
}

int32_t ZENTRIK_CALL GetInfoTeg(int32_t teg, int32_t *aktiv,
                                unsigned char *name, int32_t *name_len,
                                int32_t *type, int32_t *kon) {
  if (!TegIndex(teg)) return 0;
  *aktiv = TegAktiv[teg];
  *name_len = CopyName(teg, name);
  *type = TegType[teg];
  *kon = TegKon[teg];
  // The answer is the index itself, so index 0 gets 0 whether or not it is accepted.
  return teg;
}

int32_t ZENTRIK_CALL StringNameTeg(int32_t teg, unsigned char *name) {
  if (!TegIndex(teg)) return 0;
  return CopyName(teg, name);
}

// Returns 0 whether the flag was stored or the index refused; GetInfoGrop shows the flag in force.
int32_t ZENTRIK_CALL SetAktivGrop(int32_t grop, int32_t value) {
  if (!GropIndex(grop)) return 0;
  // Only the low byte is kept, so 257 is stored as 1 and 256 as 0. The test below uses the same
  // narrowed value, and treats everything but 1 as off.
  Grop[grop].Aktiv = uint8_t(value);
  // Switched on again, its tags are live only once read again.
  if (uint8_t(value) != 1) {
    // Both ends are cut to the table size. With FirstTeg at kTegs - 2 and NumTeg 5, end becomes
    // kTegs and just two marks are cleared.
    const int first = std::min<int>(Grop[grop].FirstTeg, kTegs);
    const int end = std::min<int>(first + Grop[grop].NumTeg, kTegs);
    for (int t = first; t < end; ++t) TegRead[t] = 0;
  }
  return 0;
}

int32_t ZENTRIK_CALL SetAktivTeg(int32_t teg, int32_t value) {
  if (!TegIndex(teg)) return 0;
  TegAktiv[teg] = uint8_t(value);
  // For a tag only 0 is off, unlike a group, where only 1 is on. Clearing the mark keeps an old
  // read from counting as live when the tag is switched on again.
  if (uint8_t(value) == 0) TegRead[teg] = 0;
  return 0;
}

int32_t ZENTRIK_CALL GetTegType(int32_t teg) {
  return TegIndex(teg) ? TegType[teg].load() : 0;
}

int32_t ZENTRIK_CALL GetTegAktiv(int32_t teg) {
  return TegIndex(teg) ? TegAktiv[teg].load() : 0;
}

int32_t ZENTRIK_CALL FingGrop(int32_t addr, int32_t *grop) {
  // The search uses the low byte of addr, so 257 looks for 1. On a miss *grop is still written,
  // with ZENTRIK_NO_GROP.
  const int g = FindGrop(uint8_t(addr));
  *grop = g < 0 ? ZENTRIK_NO_GROP : g;
  return g < 0 ? 0 : 1;
}

int32_t ZENTRIK_CALL FingTeg(int32_t addr, const char *name, int32_t *type,
                             int32_t *teg) {
  // The type goes into a local first, so a miss leaves both *type and *teg untouched.
  int found_type = 0;
  const int t = FindTeg(uint8_t(addr), name, &found_type);
  if (t < 0) return 0;
  *type = found_type;
  *teg = t;
  return 1;
}

int32_t ZENTRIK_CALL New_Grop(int32_t addr) { return NewGrop(addr); }

int32_t ZENTRIK_CALL SaveFile(void) { return SaveProject(); }
int32_t ZENTRIK_CALL LoadFile(void) { return LoadProject(); }

// The argument is accepted but ignored.
int32_t ZENTRIK_CALL StartThread(int32_t) { return StartPoll(); }
int32_t ZENTRIK_CALL StopThread(void) { return StopPoll(); }
int32_t ZENTRIK_CALL StredThread(void) { return CycleTime; }
int32_t ZENTRIK_CALL SetTimeOut(int32_t ms) { return SetPeriod(ms); }

// Despite the name, 1 means that TegGood is 1; any other mark and a bad index both give 0.
int32_t ZENTRIK_CALL ValTegBad(int32_t teg) {
  return TegIndex(teg) && TegGood[teg] == 1 ? 1 : 0;
}

// Hands out the tag's 32 bits unconverted, whatever its type; the caller has to pick the getter
// that fits. A bad index gives 0, which also reads as 0.0.
static int32_t Value(int32_t teg) {
  return TegIndex(teg) ? int32_t(TegValue[teg].load()) : 0;
}
int32_t ZENTRIK_CALL ValTegBoolean(int32_t teg) { return Value(teg); }
int32_t ZENTRIK_CALL ValTegInteger(int32_t teg) { return Value(teg); }
int32_t ZENTRIK_CALL ValTegTimer(int32_t teg) { return Value(teg); }
// Returns the float's bit pattern as an integer: 1.0 arrives as 1065353216 (0x3F800000).
// ValTegFloatVB returns the same bits as a float.
int32_t ZENTRIK_CALL ValTegFloatC(int32_t teg) { return Value(teg); }
float ZENTRIK_CALL ValTegFloatVB(int32_t teg) {
  return std::bit_cast<float>(Value(teg));
}

// Expects the value already cut to the tag's width by the caller, and does not compare it with the
// tag's type or size.
static int32_t Queue(int32_t teg, uint32_t value) {
  if (!TegIndex(teg)) return 0;
  QueueWrite(teg, value);
  return 1;
}
// Keeps the low byte without reducing it to 0 or 1: 2 is queued as 2, and 256 as 0.
int32_t ZENTRIK_CALL WriteBoolean(int32_t teg, int32_t value) {
  return Queue(teg, uint8_t(value));
}
// The cast clears the upper half: -1 is queued as 0x0000FFFF and 70000 as 4464.
int32_t ZENTRIK_CALL WriteInteger(int32_t teg, int32_t value) {
  return Queue(teg, uint16_t(value));
}
int32_t ZENTRIK_CALL WriteTimer(int32_t teg, int32_t value) {
  return Queue(teg, uint32_t(value));
}
#if defined(_WIN32) && !defined(_WIN64)
// Here the caller's float is received as its raw 32 bits, in the other branch as a float that is
// then cast to bits; 1.0 is queued as 0x3F800000 either way.
int32_t ZENTRIK_CALL WriteFloat(int32_t teg, uint32_t value_bits) {
  return Queue(teg, value_bits);
}
#else
int32_t ZENTRIK_CALL WriteFloat(int32_t teg, float value) {
  return Queue(teg, std::bit_cast<uint32_t>(value));
}
#endif

// Answers 1 for every accepted index, even when no write was queued.
int32_t ZENTRIK_CALL StopWriteTeg(int32_t teg) {
  if (!TegIndex(teg)) return 0;
  StopWrite(teg);
  return 1;
}

int32_t ZENTRIK_CALL GetWriteTeg(int32_t teg) {
  return TegIndex(teg) ? WriteDone[teg].load() : 0;
}

// Registers when the tag's width is the variable's (and the type fits,
// where given); a flag only needs the slot to hold a tag of some width.
static int32_t RegisterIf(int32_t teg, void *addr, bool flag, size_t size,
                          int type) {
  if (!TegIndex(teg)) return 0;
  const size_t have = TegSize[teg];
  // A 4-byte variable offered for a 2-byte tag is refused here, before Register is called, so an
  // earlier registration stays in place.
  if (flag ? have == 0 : have != size) return 0;
  // Timer and float variables are both 4 bytes wide, so width alone cannot tell them apart; a type
  // of -1 skips this check.
  if (type >= 0 && TegType[teg] != type) return 0;
  Register(teg, addr, flag);
  return 1;
}
int32_t ZENTRIK_CALL SetAddrValBoolean(int32_t teg, unsigned char *addr) {
  return RegisterIf(teg, addr, false, sizeof *addr, -1);
}
int32_t ZENTRIK_CALL SetAddrValInteger(int32_t teg, int16_t *addr) {
  return RegisterIf(teg, addr, false, sizeof *addr, -1);
}
int32_t ZENTRIK_CALL SetAddrValTimer(int32_t teg, int32_t *addr) {
  return RegisterIf(teg, addr, false, sizeof *addr, ZENTRIK_TYPE_TIMER);
}
int32_t ZENTRIK_CALL SetAddrValFloat(int32_t teg, float *addr) {
  return RegisterIf(teg, addr, false, sizeof *addr, ZENTRIK_TYPE_FLOAT);
}
int32_t ZENTRIK_CALL SetAddrValBad(int32_t teg, unsigned char *addr) {
  return RegisterIf(teg, addr, true, 0, -1);
}
// Bypasses RegisterIf, whose width check would refuse a slot of size 0. The false flag picks the
// value variable; KillAddrValBad passes true for the flag variable.
int32_t ZENTRIK_CALL KillAddrValTeg(int32_t teg) {
  if (!TegIndex(teg)) return 0;
  Register(teg, nullptr, false);
  return 1;
}
int32_t ZENTRIK_CALL KillAddrValBad(int32_t teg) {
  if (!TegIndex(teg)) return 0;
  Register(teg, nullptr, true);
  return 1;
}

}  // extern "C"
