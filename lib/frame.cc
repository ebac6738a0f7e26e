#include "frame.h"

#include <algorithm>

#include "diag.h"
#include "platform.h"
#include "reply_check.h"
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

namespace {

// What the last failed attempt may have left on the line.
struct StaleLine {
  bool dirty = false;
  bool heard = false;     // part of its reply had arrived
  uint8_t station = 0;    // where that request went
  uint32_t read_ms = 0;   // how long its read waited at most
};
StaleLine stale;
int last_read = 0;  // read count of the last exchange

// Reads and drops bytes until none came for `quiet` ms, or the bound has
// passed; the exchange's own purge then clears what is left.
void Drain(int32_t h, uint32_t quiet) {
  const plat::SerialOps &s = *plat::serial;
  plat::Timeouts saved;
  if (!s.get_timeouts(h, &saved)) return;
  const plat::Timeouts wait{1, 0, quiet, saved.write_multiplier,
                            saved.write_constant};
  if (!s.set_timeouts(h, &wait)) return;
  uint8_t sink[64];
  const uint32_t start = plat::NowMs();
  while (s.read(h, sink, sizeof sink) > 0 &&
         plat::NowMs() - start < kQuietBoundMs) {
  }
  s.set_timeouts(h, &saved);
}

// Makes the line quiet before a request to `station`, if an attempt failed.
void QuietLine(int32_t h, uint8_t station) {
  if (!stale.dirty) return;
  stale.dirty = false;
  uint32_t quiet = 0;
  if (station == stale.station)
    quiet = stale.read_ms;
  else if (stale.heard)
    quiet = kLineTimeouts.read_interval;
  if (quiet > 0 && h != 0) Drain(h, std::min(quiet, kQuietBoundMs));
}

}  // namespace

void SendFrame(int n) {
  int32_t h = hCom;
  QuietLine(h, TxFrame[6]);
  plat::serial->purge(h, plat::kPurgeTx);
  ByteCount = plat::serial->write(h, TxFrame, n);
  DiagSent(ByteCount);
}

void RecvFrame(int n) {
  int32_t h = hCom;
  plat::serial->purge(h, plat::kPurgeRx);
  last_read = n;
  ByteCount = plat::serial->read(h, RxBuf, n);
}

void BatchExchange(int n, int read_count) {
  int32_t h = hCom;
  QuietLine(h, TxFrame[6]);
  plat::serial->purge(h, plat::kPurgeTx | plat::kPurgeRx);
  ByteCount = plat::serial->write(h, TxFrame, n);
  DiagSent(ByteCount);
  last_read = read_count;
  ByteCount = plat::serial->read(h, RxBuf, read_count);
}

void Settle(Verdict v, bool retry) {
  DiagAttempt(v, retry);
  const bool good = v == Verdict::Good;
  if (good && !retry) return;
  stale.dirty = true;
  stale.heard = good || ByteCount > 0;
  stale.station = TxFrame[6];
  stale.read_ms = uint32_t(last_read) * kLineTimeouts.read_multiplier +
                  kLineTimeouts.read_constant;
}

namespace {

bool Received(int pos) { return pos < ByteCount && pos < kRxLen; }

}  // namespace

uint8_t FindHead() {
  if (!Received(0) || RxBuf[0] != 0xFF) {
    HeadPos = 0;
    ErrReg = 11;
    return 0;
  }
  int k = 1;
  while (k < 4 && Received(k) && RxBuf[k] == 0xFF) ++k;
  if (!Received(k) || RxBuf[k] != 0x99) {
    HeadPos = 0;
    ErrReg = 12;
    return 0;
  }
  HeadPos = uint8_t(k + 1);
  return HeadPos;
}

bool CheckHead() {
  const int p = HeadPos;
  if (Received(p + 5)) {
    uint8_t sum = 0;
    for (int i = 0; i < 5; ++i) sum = uint8_t(sum + RxBuf[p + i]);
    if (sum == RxBuf[p + 5]) return true;
  }
  ErrReg = 13;
  return false;
}

bool CheckData() {
  const int p = HeadPos;
  const int n = Received(p + 4) ? RxBuf[p + 3] | RxBuf[p + 4] << 8 : kRxLen;
  // The checksum must have arrived, which also keeps it inside RxBuf.
  if (Received(p + 6 + n)) {
    uint8_t sum = 0;
    for (int i = 0; i <= n; ++i) sum = uint8_t(sum + RxBuf[p + 5 + i]);
    if (sum == RxBuf[p + 6 + n]) return true;
  }
  ErrReg = 16;
  return false;
}

Verdict Judge(const ReplyWant &want) {
  if (ByteCount <= 0) return Verdict::NoReply;
  if (ByteCount < want.min) return Verdict::Short;
  if (FindHead() == 0) return Verdict::BadPreamble;
  if (!CheckHead()) return Verdict::BadHeadSum;
  const int p = HeadPos;
  if (RxBuf[p] != want.code) return Verdict::WrongCode;
  if (want.station >= 0 && RxBuf[p + 2] != want.station)
    return Verdict::OtherStation;
  if (want.data && !CheckData()) return Verdict::BadDataSum;
  const int n = RxBuf[p + 3] | RxBuf[p + 4] << 8;
  if (n < want.min_len || n > want.max_len) return Verdict::WrongLength;
  return Verdict::Good;
}

int32_t OkNoyKon(int32_t addr) {
  std::lock_guard line(LineLock);
  SendFrame(BuildRequest(CmdPing, uint8_t(addr), 0));
  RecvFrame(11);
  ErrReg = 14;
  const Verdict v = Judge({.min = 8, .code = ReplyAck, .station = -1,
                           .data = false});
  Settle(v, false);
  if (v != Verdict::Good) return 0;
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
    // The record takes 27 data bytes; a shorter reply is the wrong one.
    const Verdict v = Judge({.min = 32, .code = ReplyData,
                             .station = uint8_t(addr), .data = true,
                             .min_len = 27});
    Settle(v, TryCount > 1);
    if (v != Verdict::Good) continue;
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
