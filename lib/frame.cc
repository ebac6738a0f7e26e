#include "frame.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "diag.h"
#include "platform.h"
#include "reply_check.h"
#include "serial.h"
#include "tags.h"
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

// The last attempt failed with bytes heard.
bool heard = false;

uint64_t RequestHash(int n) {
  uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < n; ++i) h = (h ^ TxFrame[i]) * 1099511628211ull;
  return h;
}

// A request waiting for the line: its station, replies and hash.
struct Waiting {
  uint8_t station;
  ReplyKind kind;
  uint64_t request;
};

// Reads and drops bytes until none came for `quiet` ms, and while `w` is
// given, until it may go; what it drops counts as heard. The exchange's
// own purge then clears what is left.
void Drain(int32_t h, uint32_t quiet, const Waiting *w = nullptr) {
  const plat::SerialOps &s = *plat::serial;
  plat::Timeouts saved;
  if (!s.get_timeouts(h, &saved)) return;
  const plat::Timeouts wait{1, 0, quiet, saved.write_multiplier,
                            saved.write_constant};
  if (!s.set_timeouts(h, &wait)) return;
  uint8_t sink[128];
  const uint32_t start = plat::NowMs();
  for (;;) {
    const int32_t got = s.read(h, sink, sizeof sink);
    const uint32_t now = plat::NowMs();
    if (got > 0) HeardIn(sink, got, now);
    const uint32_t spent = now - start;
    // A station that never falls silent is given up on in the end.
    if (w != nullptr && !Free(w->station, w->kind, w->request, true)) {
      if (s.lost(h) || spent >= 4 * kLateMs) break;
      continue;
    }
    if (got <= 0 || spent >= kLateMs) break;
  }
  s.set_timeouts(h, &saved);
}

Verdict Exchange(const Attempts &a, int n);

// Entries of one read at most.
constexpr int kProbeReadsMax = 20;

// Reads what came since the line was last read while a station owes
// replies, before anything is judged or purged: a reply heard keeps its
// station's window open.
void Look(int32_t h) {
  if (h == 0 || !AnyOwed()) return;
  Drain(h, 1);
  Expire();
}

// Asks `station` what no reply it owes can be taken for: once that is
// answered, nothing older follows. A reply without data cannot tell (a
// station may answer anything with an acknowledgement), so it asks for
// data of a length nothing owed has: a read of `tag` once or more often,
// or the configuration record's 27 bytes. The request in TxFrame and the
// state of its attempts stay.
void Probe(int32_t h, uint8_t station, const ProbeTag *tag) {
  if (h == 0) return;
  auto data = [station](int len, int read_count) {
    return Attempts{.tries = 1, .batch = true, .read_count = read_count,
                    .want = {.min = read_count - 3, .code = ReplyData,
                             .station = station, .data = true,
                             .min_len = len, .max_len = len}};
  };
  // The tag read the fewest times whose reply has a length nothing owed
  // has, else the configuration record.
  int times = 0;
  Attempts a = data(27, 39);
  const bool sized = tag != nullptr && WidthOfSize(tag->size) == tag->size;
  for (int m = 1; sized && m <= kProbeReadsMax; ++m) {
    const Attempts read = data(m * tag->size, m * tag->size + 12);
    if (!Free(station, KindOf(read), 0, false)) continue;
    times = m;
    a = read;
    break;
  }
  if (!Free(station, KindOf(a), 0, false)) return;
  uint8_t request[sizeof TxFrame];
  std::memcpy(request, TxFrame, sizeof TxFrame);
  const uint8_t tries = TryCount;
  const int32_t err = ErrReg;
  for (int i = 0; i < times; ++i) {
    TxFrame[kHeadLen + 3 * i] = tag->size;
    Put16(TxFrame + kHeadLen + 3 * i + 1, tag->addr);
  }
  TryCount = 1;
  Exchange(a, BuildRequest(times > 0 ? CmdRead : CmdConfig, station,
                           uint16_t(3 * times)));
  std::memcpy(TxFrame, request, sizeof TxFrame);
  TryCount = tries;
  ErrReg = err;
}

// A tag of the station in the tables, for a probe; false when it has none.
bool TagOf(uint8_t station, ProbeTag &tag) {
  const int n = std::min<int>(AllSizeTeg, kTegs);
  for (int t = 0; t < n; ++t) {
    if (TegKon[t] != station) continue;
    tag = {TegSize[t], TegAddr[t]};
    return true;
  }
  return false;
}

// Makes the line ready for the request: one whose reply could be taken
// for one its station owes asks the station first, and waits while that
// does not settle it; after a failed attempt in which bytes were heard,
// any request but its retry waits for the gap that ends a reply: the rest
// of that reply would otherwise start the next one's read.
void QuietLine(int32_t h, const Waiting &w) {
  if (h == 0) return;
  if (!Free(w.station, w.kind, w.request, true)) {
    ProbeTag tag;
    Probe(h, w.station, TagOf(w.station, tag) ? &tag : nullptr);
    if (!Free(w.station, w.kind, w.request, true))
      Drain(h, kLineTimeouts.read_interval, &w);
  } else if (heard && TryCount == 1) {
    Drain(h, kLineTimeouts.read_interval);
  }
  heard = false;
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
  const Waiting w{TxFrame[6], KindOf(a), RequestHash(n)};
  // The poll has looked before its batch. A query looks before its first
  // attempt where a station's time ran out unread: a reply that came
  // meanwhile keeps it owing.
  if (!a.batch && TryCount == 1 && Overdue()) Look(h);
  QuietLine(h, w);
  // A query drops what came in before its reply only once it is sent.
  plat::serial->purge(h, a.batch ? plat::kPurgeTx | plat::kPurgeRx
                                 : plat::kPurgeTx);
  const int32_t wrote = plat::serial->write(h, TxFrame, n);
  ByteCount = wrote;
  const uint32_t sent = plat::NowMs();
  DiagSent(ByteCount);
  if (!a.batch) plat::serial->purge(h, plat::kPurgeRx);
  ByteCount = plat::serial->read(h, RxBuf, a.read_count);
  // A read that got all it asked for came from a device that is there; the
  // next exchange looks before it writes. Looking now would often wait for
  // the driver to finish handing over the bytes just read.
  if (ByteCount < a.read_count) NoteLoss(h);
  if (a.fail_code >= 0) ErrReg = a.fail_code;
  const Verdict v = Judge(a.want);
  DiagAttempt(v, TryCount > 1);
  heard = v != Verdict::Good && ByteCount > 0;
  // Whatever was on its way went with a device that is gone.
  Settle(w.station, w.kind, w.request, wrote > 0 && hCom == h, sent, RxBuf,
         std::min<int>(ByteCount, kRxLen));
  return v;
}

}  // namespace

ReplyKind KindOf(const Attempts &a) {
  const ReplyWant &w = a.want;
  int lo = w.min_len, hi = w.max_len;
  // A data reply is taken only from the minimum count on, and whole: its
  // checksum within the read, after one 0xFF at least.
  if (w.data) {
    lo = std::max(lo, w.min - 12);
    hi = std::min(hi, a.read_count - 9);
  }
  return {w.code, uint16_t(std::clamp(lo, 0, 0xFFFF)),
          uint16_t(std::clamp(hi, 0, 0xFFFF))};
}

bool LineFree(uint8_t station, ReplyKind kind, const ProbeTag &tag) {
  const int32_t h = hCom;
  Look(h);
  if (Free(station, kind, 0, false)) return true;
  Probe(h, station, &tag);
  return Free(station, kind, 0, false);
}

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
