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
std::atomic<uint32_t> LateMs{kLateMs};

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

// A station whose reply may still be on its way: until `until` (ms) it gets
// no request but the one its window was opened with.
struct Window {
  bool open = false;
  uint32_t until = 0;
  uint64_t request = 0;  // hash of the request's bytes
  int pending = 0;       // requests sent in the window and not yet answered
};
Window windows[256];
// The last attempt failed with bytes heard from `heard_from`'s request.
bool heard = false;
uint8_t heard_from = 0;

uint64_t RequestHash(int n) {
  uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < n; ++i) h = (h ^ TxFrame[i]) * 1099511628211ull;
  return h;
}

bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// Closes windows whose time is up; true when `w` is still open.
bool Open(Window &w, uint32_t now) {
  if (w.open && !Before(now, w.until)) w.open = false;
  return w.open;
}

void Keep(Window &w, uint32_t until) {
  if (!w.open || Before(w.until, until)) w.until = until;
  w.open = true;
}

// A reply of `station` was heard. While its window holds more requests
// than replies seen, the rest may follow one after another (a station
// working off its queue), so the window runs afresh. Heard while no
// request was on the line, the last reply owed closes the window: inside
// an exchange it could be another station's reply naming the wrong one.
void Heard(uint8_t station, uint32_t now, bool idle) {
  Window &w = windows[station];
  if (!Open(w, now) || w.pending == 0) return;
  if (--w.pending > 0) Keep(w, now + LateMs);
  else if (idle) w.open = false;
}

bool IntactHead(const uint8_t *b, int i) {
  uint8_t sum = 0;
  for (int j = 1; j <= 5; ++j) sum = uint8_t(sum + b[i + j]);
  return b[i] == 0x99 && b[i - 1] == 0xFF && sum == b[i + 6];
}

// Every reply among the bytes with an intact header counts as heard, but
// one naming `self`, whose count the caller keeps; whether one did.
bool HeardIn(const uint8_t *b, int n, int self, uint32_t now, bool idle) {
  bool named = false;
  for (int i = 1; i + 6 < n; ++i) {
    if (!IntactHead(b, i)) continue;
    if (b[i + 3] == self) named = true;
    else Heard(b[i + 3], now, idle);
  }
  return named;
}

// Reads and drops bytes until none came for `quiet` ms, and while `end`
// is given, until that window has closed; what it drops counts as heard.
// The exchange's own purge then clears what is left.
void Drain(int32_t h, uint32_t quiet, Window *end = nullptr) {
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
    if (got > 0) HeardIn(sink, got, -1, now, true);
    const uint32_t spent = now - start;
    // A station that never falls silent is given up on in the end.
    if (end != nullptr && Open(*end, now)) {
      if (s.lost(h) || spent >= 4 * kLateMs) break;
      continue;
    }
    if (got <= 0 || spent >= kLateMs) break;
  }
  s.set_timeouts(h, &saved);
}

// Looks at what came since the line was last read while a station owes
// replies: each one heard keeps its window open, the last one closes it.
// The poll does this once a batch; a query hears them only while it waits.
void Look(int32_t h) {
  if (h == 0) return;
  const uint32_t now = plat::NowMs();
  for (Window &w : windows) {
    if (Open(w, now) && w.pending > 0) return Drain(h, 1);
  }
}

bool Free(uint8_t station, uint64_t request) {
  Window &w = windows[station];
  return !Open(w, plat::NowMs()) || w.request == request;
}

// Makes the line ready for the request: a different one to a station
// whose window is open waits until it closes; after a failed attempt in
// which bytes were heard, a request elsewhere waits for the gap that ends
// a reply.
void QuietLine(int32_t h, uint8_t station, uint64_t request) {
  if (h == 0) return;
  if (!Free(station, request)) {
    Drain(h, kLineTimeouts.read_interval, &windows[station]);
  } else if (heard && heard_from != station) {
    Drain(h, kLineTimeouts.read_interval);
  }
  heard = false;
}

// Tells the line what became of the attempt whose request moved `wrote`
// bytes at `sent`, to a station whose window was open then or not. A
// station clear of late replies that answered (a reply naming it, intact
// up to its header) needs no window; one that did not gets a window of
// LateMs from then. In an open window every request counts until a reply
// of the station is heard, and runs the window afresh: a good reply may
// be that of an earlier attempt, with this one's own still to come.
void Settle(Verdict v, bool clear, int32_t wrote, uint32_t sent,
            uint64_t request) {
  const uint32_t now = plat::NowMs();
  const uint8_t station = TxFrame[6];
  Window &w = windows[station];
  const bool good = v == Verdict::Good;
  const bool named =
      good ||
      HeardIn(RxBuf, std::min<int>(ByteCount, kRxLen), station, now, false);
  heard = !good && ByteCount > 0;
  heard_from = station;
  if (wrote <= 0 || (clear && named)) return;
  if (clear) w.pending = 0;
  if (!good) w.request = request;
  ++w.pending;
  Keep(w, sent + LateMs);
  if (named) Heard(station, now, false);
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
  const uint64_t request = RequestHash(n);
  QuietLine(h, TxFrame[6], request);
  // A query drops what came in before its reply only once it is sent.
  plat::serial->purge(h, a.batch ? plat::kPurgeTx | plat::kPurgeRx
                                 : plat::kPurgeTx);
  const bool clear = !Open(windows[TxFrame[6]], plat::NowMs());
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
  // Whatever was on its way went with a device that is gone.
  Settle(v, clear, hCom == h ? wrote : 0, sent, request);
  return v;
}

}  // namespace

bool LineFree() {
  Look(hCom);
  return !Open(windows[TxFrame[6]], plat::NowMs());
}

int32_t UntilLineFree() {
  const uint32_t now = plat::NowMs();
  int32_t soonest = -1;
  for (Window &w : windows) {
    if (!Open(w, now)) continue;
    const int32_t left = int32_t(w.until - now);
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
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
