#include "frame.h"

#include "platform.h"
#include "serial.h"

namespace zentrik {

uint8_t TxFrame[kHeadLen + kDataArea] = {0xFF, 0xFF, 0xFF, 0xFF, 0x99,
                                         0,    0,    0x80};
uint8_t RxBuf[kRxLen];
uint8_t HeadPos;
int32_t ByteCount;
uint8_t TryCount;
KonRec KonCfg;

int BuildRequest(uint8_t cmd, uint8_t addr, uint16_t n) {
  TxFrame[5] = cmd;
  TxFrame[6] = addr;
  TxFrame[8] = uint8_t(n);
  TxFrame[9] = uint8_t(n >> 8);
  uint8_t hs = 0;
  for (int i = 5; i < 10; ++i) hs = uint8_t(hs + TxFrame[i]);
  TxFrame[10] = hs;
  if (n == 0) return kHeadLen;
  uint8_t ds = hs;
  for (int i = 0; i < n; ++i) ds = uint8_t(ds + TxFrame[kHeadLen + i]);
  TxFrame[kHeadLen + n] = ds;
  return kHeadLen + n + 1;
}

void SendFrame(int n) {
  KeepPort();
  int32_t h = hCom;
  plat::serial->purge(h, plat::kPurgeTx);
  ByteCount = plat::serial->write(h, TxFrame, n);
}

void RecvFrame(int n) {
  int32_t h = hCom;
  plat::serial->purge(h, plat::kPurgeRx);
  ByteCount = plat::serial->read(h, RxBuf, n);
  NoteLoss(h);
}

void BatchExchange(int n, int read_count) {
  KeepPort();
  int32_t h = hCom;
  plat::serial->purge(h, plat::kPurgeTx | plat::kPurgeRx);
  ByteCount = plat::serial->write(h, TxFrame, n);
  ByteCount = plat::serial->read(h, RxBuf, read_count);
  NoteLoss(h);
}

uint8_t FindHead() {
  if (RxBuf[0] != 0xFF) {
    HeadPos = 0;
    ErrReg = 11;
    return 0;
  }
  int k = 1;
  while (k < 4 && RxBuf[k] == 0xFF) ++k;
  if (RxBuf[k] != 0x99) {
    HeadPos = 0;
    ErrReg = 12;
    return 0;
  }
  HeadPos = uint8_t(k + 1);
  return HeadPos;
}

bool CheckHead() {
  const int p = HeadPos;
  uint8_t sum = 0;
  for (int i = 0; i < 5; ++i) sum = uint8_t(sum + RxBuf[p + i]);
  if (sum == RxBuf[p + 5]) return true;
  ErrReg = 13;
  return false;
}

bool CheckData() {
  const int p = HeadPos;
  const int n = RxBuf[p + 3] | RxBuf[p + 4] << 8;
  // A length whose checksum would lie beyond the buffer cannot be checked.
  if (p + 6 + n >= kRxLen) {
    ErrReg = 16;
    return false;
  }
  uint8_t sum = 0;
  for (int i = 0; i <= n; ++i) sum = uint8_t(sum + RxBuf[p + 5 + i]);
  if (sum == RxBuf[p + 6 + n]) return true;
  ErrReg = 16;
  return false;
}

bool GoodDataReply(int min) {
  return ByteCount >= min && FindHead() != 0 && CheckHead() &&
         RxBuf[HeadPos] == ReplyData && CheckData();
}

int32_t OkNoyKon(int32_t addr) {
  std::lock_guard line(LineLock);
  SendFrame(BuildRequest(CmdPing, uint8_t(addr), 0));
  RecvFrame(11);
  ErrReg = 14;
  if (ByteCount < 8 || FindHead() == 0 || !CheckHead()) return 0;
  if (RxBuf[HeadPos] != ReplyAck) return 0;
  ErrReg = 0;
  return RxBuf[HeadPos + 2];
}

namespace {

uint16_t Word(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

void ClearKon() {
  KonCfg.Addr = 0;
  KonCfg.SizeTeg = 0;
  KonCfg.OffsetTeg = 0;
  for (auto &w : KonCfg.Words) w = 0;
  KonCfg.Last = 0;
}

}  // namespace

int32_t ConfKon(int32_t addr) {
  std::lock_guard line(LineLock);
  const int n = BuildRequest(CmdConfig, uint8_t(addr), 0);
  for (TryCount = 0; TryCount < 3;) {
    ++TryCount;
    SendFrame(n);
    RecvFrame(39);
    ErrReg = 15;
    if (!GoodDataReply(32)) continue;
    const uint8_t *d = RxBuf + HeadPos + 6;
    KonCfg.SizeTeg = Word(d + 4);
    KonCfg.OffsetTeg = Word(d + 10);
    for (int i = 0; i < 6; ++i) KonCfg.Words[i] = Word(d + 14 + 2 * i);
    KonCfg.Last = d[26];
    KonCfg.Addr = uint8_t(addr);
    ErrReg = 0;
    return 1;
  }
  ClearKon();
  return 0;
}

}  // namespace zentrik
