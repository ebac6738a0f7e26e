#include "frame.h"

#include <algorithm>

#include "byte_order.h"
#include "diag.h"
#include "platform.h"
#include "reply_check.h"
#include "serial.h"
#include "zentrik/zentrik.h"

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
  Put16(TxFrame + 8, n);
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

// Tells the line what became of the attempt just made, whose read asked
// for `read_count` bytes.
void Settle(bool good, bool retry, int read_count) {
  if (good && !retry) return;
  stale.dirty = true;
  stale.heard = good || ByteCount > 0;
  stale.station = TxFrame[6];
  stale.read_ms = uint32_t(read_count) * kLineTimeouts.read_multiplier +
                  kLineTimeouts.read_constant;
}

bool Received(int pos) { return pos < ByteCount && pos < kRxLen; }

}  // namespace

uint8_t FindHead() {
  if (!Received(0) || RxBuf[0] != 0xFF) {
    HeadPos = 0;
    ErrReg = ZENTRIK_ERR_PREAMBLE;
    return 0;
  }
  int k = 1;
  while (k < 4 && Received(k) && RxBuf[k] == 0xFF) ++k;
  if (!Received(k) || RxBuf[k] != 0x99) {
    HeadPos = 0;
    ErrReg = ZENTRIK_ERR_START_BYTE;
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
  ErrReg = ZENTRIK_ERR_HEAD_SUM;
  return false;
}

bool CheckData() {
  const int p = HeadPos;
  const int n = Received(p + 4) ? Get16(RxBuf + p + 3) : kRxLen;
  // The checksum must have arrived, which also keeps it inside RxBuf.
  if (Received(p + 6 + n)) {
    uint8_t sum = 0;
    for (int i = 0; i <= n; ++i) sum = uint8_t(sum + RxBuf[p + 5 + i]);
    if (sum == RxBuf[p + 6 + n]) return true;
  }
  ErrReg = ZENTRIK_ERR_DATA_SUM;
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
  const int n = Get16(RxBuf + p + 3);
  if (n < want.min_len || n > want.max_len) return Verdict::WrongLength;
  return Verdict::Good;
}

namespace {

// One exchange on the line: the request goes out, the reply is read and
// judged, and the line is told how it went.
Verdict Exchange(const Attempts &a, int n) {
  KeepPort();
  const int32_t h = hCom;
  QuietLine(h, TxFrame[6]);
  // A query drops what came in before its reply only once it is sent.
  plat::serial->purge(h, a.batch ? plat::kPurgeTx | plat::kPurgeRx
                                 : plat::kPurgeTx);
  ByteCount = plat::serial->write(h, TxFrame, n);
  DiagSent(ByteCount);
  if (!a.batch) plat::serial->purge(h, plat::kPurgeRx);
  ByteCount = plat::serial->read(h, RxBuf, a.read_count);
  NoteLoss(h);
  if (a.fail_code >= 0) ErrReg = a.fail_code;
  const Verdict v = Judge(a.want);
  DiagAttempt(v, TryCount > 1);
  Settle(v == Verdict::Good, TryCount > 1, a.read_count);
  return v;
}

}  // namespace

Verdict Attempt(const Attempts &a, int n) {
  for (TryCount = 1;; ++TryCount) {
    const Verdict v = Exchange(a, n);
    if (v == Verdict::Good || TryCount >= a.tries ||
        (a.again != nullptr && !a.again(v)))
      return v;
  }
}

int32_t OkNoyKon(int32_t addr) {
  std::lock_guard line(LineLock);
  const int n = BuildRequest(CmdPing, uint8_t(addr), 0);
  const Verdict v = Attempt({.tries = 1, .batch = false, .read_count = 11,
                             .want = {.min = 8, .code = ReplyAck,
                                      .station = -1, .data = false},
                             .fail_code = ZENTRIK_ERR_PING},
                            n);
  if (v != Verdict::Good) return 0;
  ErrReg = ZENTRIK_OK;
  return RxBuf[HeadPos + 2];
}

namespace {

void ClearKon() {
  KonCfg.Addr = 0;
  KonCfg.SizeTeg = 0;
  KonCfg.OffsetTeg = 0;
}

}  // namespace

int32_t ConfKon(int32_t addr) {
  std::lock_guard line(LineLock);
  const int n = BuildRequest(CmdConfig, uint8_t(addr), 0);
  // A complete record has 27 data bytes, but any data length is taken.
  const Verdict v = Attempt({.tries = 3, .batch = false, .read_count = 39,
                             .want = {.min = 32, .code = ReplyData,
                                      .station = uint8_t(addr), .data = true},
                             .fail_code = ZENTRIK_ERR_CONFIG},
                            n);
  if (v != Verdict::Good) {
    ClearKon();
    return 0;
  }
  // A field only from the reply's data, which all arrived (its checksum
  // held); 0 where the data end first.
  const int d = HeadPos + 6;
  const int len = Get16(RxBuf + HeadPos + 3);
  auto field = [d, len](int at) {
    return at + 2 <= len ? Get16(RxBuf + d + at) : uint16_t(0);
  };
  KonCfg.SizeTeg = field(4);
  KonCfg.OffsetTeg = field(10);
  KonCfg.Addr = uint8_t(addr);
  ErrReg = ZENTRIK_OK;
  return 1;
}

}  // namespace zentrik
