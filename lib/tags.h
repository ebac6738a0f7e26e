// The group and tag tables, their lookups and switches, and the import of
// a station's tags as a group.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "zentrik/zentrik.h"

namespace zentrik {

constexpr int kGrops = ZENTRIK_GROPS;
constexpr int kTegs = ZENTRIK_TEGS;
constexpr int kNameLen = ZENTRIK_NAME_LEN;

// Every field is read and written whole, so the poll thread and client
// threads can share the tables; the project file has its own byte layout.
struct GropRec {
  std::atomic<uint8_t> Addr{0};
  std::atomic<uint8_t> Aktiv{0};
  std::atomic<uint16_t> FirstTeg{0};
  std::atomic<uint16_t> NumTeg{0};
  std::atomic<uint16_t> Reserved{0};  // kept only so a load/save keeps it
};

extern std::atomic<uint16_t> AllSizeTeg;
extern std::atomic<uint8_t> AllGropTeg;
extern GropRec Grop[kGrops];
extern std::atomic<uint8_t> TegAktiv[kTegs];
extern std::atomic<uint8_t> TegGood[kTegs];
// 1 = read by this process since StartThread and since the tag and its
// group were last switched on; never loaded from a file.
extern std::atomic<uint8_t> TegRead[kTegs];
extern std::atomic<uint8_t> TegType[kTegs];
extern std::atomic<uint8_t> TegNameLen[kTegs];
extern std::atomic<uint8_t> TegName[kTegs][kNameLen];
extern std::atomic<uint8_t> WriteReq[kTegs];
extern std::atomic<uint8_t> WriteDone[kTegs];
extern std::atomic<uint32_t> TegValue[kTegs];
extern std::atomic<uint32_t> WriteValue[kTegs];
extern std::atomic<uint16_t> TegAddr[kTegs];
extern std::atomic<uint8_t> TegSize[kTegs];
extern std::atomic<uint8_t> TegKon[kTegs];

// Client addresses, the write sequence numbers and the write-state changes
// are guarded by TegLock, so a removed registration is never stored into
// and an acknowledgement never overtakes a newer write.
extern std::mutex TegLock;

// Held by a group import from start to end and by a project load, the two
// changes of the tables' shape, so that one never builds on the other's
// half-done tables. Taken before LineLock.
extern std::mutex TableLock;
extern void *ValueAddr[kTegs];
extern uint8_t *BadFlagAddr[kTegs];
extern uint32_t WriteSeq[kTegs];

constexpr bool GropIndex(int32_t g) { return g >= 0 && g < kGrops; }
constexpr bool TegIndex(int32_t t) { return t >= 0 && t < kTegs; }
constexpr uint8_t SizeOfType(uint8_t type) {
  return type == ZENTRIK_TYPE_BOOLEAN   ? 1
         : type == ZENTRIK_TYPE_INTEGER ? 2
                                        : 4;
}
// Bytes a value of the given size takes in a frame. A size no tag should
// have counts as the widest, so an entry is never read past its end.
constexpr int WidthOfSize(uint8_t size) {
  return size == 1 || size == 2 ? size : 4;
}

// Index of the last group with this station address, or -1.
int FindGrop(uint8_t addr);
// Copies the name and a 0 byte; returns its length.
int CopyName(int teg, unsigned char *out);
int FindTeg(uint8_t addr, const char *name, int *type);

int32_t NewGrop(int32_t addr);

// Under TegLock: the tag reads bad, and so does its client flag.
void TegBad(int t);
// Marks every tag read good as bad: the values came over a port that is
// gone.
void AllTegsBad();

}  // namespace zentrik
