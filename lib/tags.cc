/*
 * Holds the group and tag tables as parallel arrays indexed by tag number, and finds a tag from a
 * station address and a name. A group covers a run of tags starting at FirstTeg, so a lookup picks
 * the group first and compares names within that run only. Marking a tag bad also clears the
 * client's flag, which is why callers hold TegLock.
 */
#include "tags.h"

#include <algorithm>

namespace zentrik {

std::atomic<uint16_t> AllSizeTeg{0};
std::atomic<uint8_t> AllGropTeg{0};
GropRec Grop[kGrops];
std::atomic<uint8_t> TegAktiv[kTegs];
std::atomic<uint8_t> TegGood[kTegs];
std::atomic<uint8_t> TegRead[kTegs];
std::atomic<uint8_t> TegType[kTegs];
std::atomic<uint8_t> TegNameLen[kTegs];
std::atomic<uint8_t> TegName[kTegs][kNameLen];
std::atomic<uint8_t> WriteReq[kTegs];
std::atomic<uint8_t> WriteDone[kTegs];
std::atomic<uint32_t> TegValue[kTegs];
std::atomic<uint32_t> WriteValue[kTegs];
std::atomic<uint16_t> TegAddr[kTegs];
std::atomic<uint8_t> TegSize[kTegs];
std::atomic<uint8_t> TegKon[kTegs];

std::mutex TegLock;
std::mutex TableLock;
void *ValueAddr[kTegs];
uint8_t *BadFlagAddr[kTegs];
uint32_t WriteSeq[kTegs];

void TegBad(int t) {
  TegGood[t] = 0;
  TegRead[t] = 0;
  if (BadFlagAddr[t] != nullptr) *BadFlagAddr[t] = 0;
}

void AllTegsBad() {
  std::lock_guard teg(TegLock);
  for (int t = 0; t < kTegs; ++t) {
    // The test spares the flag of a tag already bad a second write; TegRead falls for every tag.
    if (TegGood[t] != 0) TegBad(t);
    TegRead[t] = 0;
  }
}

int FindGrop(uint8_t addr) {
  for (int g = std::min<int>(AllGropTeg, kGrops) - 1; g >= 0; --g)
    if (Grop[g].Addr == addr) return g;
  return -1;
}

int CopyName(int teg, unsigned char *out) {
  // The length is cut to kNameLen, so `out` needs room for kNameLen + 1 bytes.
  int len = std::min<int>(TegNameLen[teg], kNameLen);
  for (int i = 0; i < len; ++i) out[i] = TegName[teg][i];
  out[len] = 0;
  return len;
}

int FindTeg(uint8_t addr, const char *name, int *type) {
  if (name == nullptr) return -1;
  // Counting stops at kNameLen + 1, enough to tell that a name is too long without reading on.
  int len = 0;
  while (len < kNameLen + 1 && name[len] != 0) ++len;
  if (len == 0 || len > kNameLen) return -1;
  int g = FindGrop(addr);
  if (g < 0) return -1;
  const int first = Grop[g].FirstTeg;
  const int end = std::min(first + Grop[g].NumTeg, kTegs);
  for (int t = first; t < end; ++t) {
    if (TegNameLen[t] != len) continue;
    bool same = true;
    for (int i = 0; i < len && same; ++i)
      same = TegName[t][i] == uint8_t(name[i]);
    if (same) {
      *type = TegType[t];
      return t;
    }
  }
  return -1;
}

}  // namespace zentrik
