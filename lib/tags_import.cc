// New_Grop: reads a station's tag descriptors and names into free slots
// and commits them as a group only when every tag was read. It takes the
// line one request at a time, so polling goes on between its reads: the
// poll thread never looks at the free record and slots it fills.
#include <algorithm>

#include "byte_order.h"
#include "frame.h"
#include "poll_engine.h"
#include "reply_check.h"
#include "serial.h"
#include "tags.h"

namespace zentrik {
namespace {

// One CmdRead query with a single entry; up to three attempts. The reply
// must come from the station and hold at least `min_len` data bytes.
// Under LineLock, which also keeps RxBuf until the reply is taken in.
bool ReadEntry(uint8_t station, uint8_t count, uint16_t addr, int read_count,
               int min, int min_len) {
  TxFrame[kHeadLen] = count;
  Put16(TxFrame + kHeadLen + 1, addr);
  const int n = BuildRequest(CmdRead, station, 3);
  return Attempt({.tries = 3, .batch = false, .read_count = read_count,
                  .want = {.min = min, .code = ReplyData, .station = station,
                           .data = true, .min_len = min_len}},
                 n) == Verdict::Good;
}

void FillTeg(int t, uint8_t station, const uint8_t *desc) {
  const uint8_t type = desc[6] & 3;
  TegAktiv[t] = 1;
  TegGood[t] = 0;
  TegRead[t] = 0;
  WriteReq[t] = 0;
  WriteDone[t] = 0;
  TegValue[t] = 0;
  WriteValue[t] = 0;
  TegAddr[t] = Get16(desc + 2);
  TegKon[t] = station;
  TegType[t] = type;
  TegSize[t] = SizeOfType(type);
  std::lock_guard teg(TegLock);
  ValueAddr[t] = nullptr;
  BadFlagAddr[t] = nullptr;
}

// A name longer than the slot, or than the reply's data hold after the
// length byte, is cut to fit; the data checksum check saw them all arrive.
void StoreName(int t) {
  const int p = HeadPos + 6;
  const int data_len = Get16(RxBuf + HeadPos + 3);
  if (data_len == 0) {
    TegNameLen[t] = 0;
    return;
  }
  const int len = std::min({int(RxBuf[p]), kNameLen, data_len - 1});
  for (int i = 0; i < len; ++i) TegName[t][i] = RxBuf[p + 1 + i];
  TegNameLen[t] = uint8_t(len);
}

}  // namespace

int32_t NewGrop(int32_t addr) {
  std::lock_guard tables(TableLock);
  const uint8_t station = uint8_t(addr);
  int32_t failed = 0;
  if (station != KonCfg.Addr) {
    ErrReg = ZENTRIK_ERR_OTHER_KON;
    return 1;
  }
  if (FindGrop(station) >= 0) {
    ErrReg = ZENTRIK_ERR_GROP_EXISTS;
    return 1;
  }
  const int g = AllGropTeg;
  const int s = AllSizeTeg;
  // A full group table has no free record to build in.
  if (g >= kGrops) {
    ErrReg = ZENTRIK_ERR_TABLE_FULL;
    return 1;
  }
  GropRec &rec = Grop[g];
  rec.Aktiv = 1;
  if (s >= kTegs) {
    ErrReg = ZENTRIK_ERR_TABLE_FULL;
    return 1;
  }
  rec.FirstTeg = uint16_t(s);
  int n = KonCfg.SizeTeg;
  if (s + n > kTegs) {
    n = kTegs - s;
    KonCfg.SizeTeg = uint16_t(n);
  }
  rec.NumTeg = uint16_t(n);
  const uint16_t table = KonCfg.OffsetTeg;
  for (int i = 0; i < n; ++i) {
    const int t = s + i;
    uint8_t desc[8];
    {
      std::lock_guard line(LineLock);
      if (!ReadEntry(station, 8, uint16_t(table + 8 * i), 20, 17, 8)) {
        ++failed;
        continue;
      }
      std::copy_n(RxBuf + HeadPos + 6, 8, desc);
    }
    FillTeg(t, station, desc);
    std::lock_guard line(LineLock);
    if (!ReadEntry(station, 0, Get16(desc), 32, 11, 0)) {
      ++failed;
      continue;
    }
    StoreName(t);
  }
  // The whole group at once: no client sees a part of it.
  std::lock_guard line(LineLock);
  if (failed == 0) {
    ErrReg = ZENTRIK_OK;
    rec.Addr = station;
    AllGropTeg = uint8_t(g + 1);
    AllSizeTeg = uint16_t(s + n);
    TablesChanged();
  }
  return failed;
}

}  // namespace zentrik
