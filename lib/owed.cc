#include "owed.h"

#include <algorithm>

#include "byte_order.h"
#include "platform.h"

namespace zentrik {

std::atomic<uint32_t> LateMs{kLateMs};

namespace {

// The reply of a request that got none of its own; identical requests in
// a row share one entry.
struct Owed {
  ReplyKind kind;
  uint64_t request;
  uint16_t times;
};

constexpr int kOwedMax = 8;

// A station that may still send replies owed, until `until` (ms).
struct Window {
  bool open = false;
  uint32_t until = 0;
  uint8_t count = 0;
  bool unknown = false;  // more were owed than kept: any reply may be one
  Owed owed[kOwedMax];   // oldest first
};
Window windows[256];

bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

void Close(Window &w) {
  w.open = false;
  w.count = 0;
  w.unknown = false;
}

// Closes a window whose time is up; whether `w` is still open.
bool Open(Window &w, uint32_t now) {
  if (w.open && !Before(now, w.until)) Close(w);
  return w.open;
}

void Keep(Window &w, uint32_t until) {
  if (!w.open || Before(w.until, until)) w.until = until;
  w.open = true;
}

bool Overlap(ReplyKind a, ReplyKind b) {
  return a.code == b.code && a.lo <= a.hi && b.lo <= b.hi && a.lo <= b.hi &&
         b.lo <= a.hi;
}

// The oldest owed reply that a reply of `code` with `n` data bytes can be;
// -1 when none.
int Match(const Window &w, uint8_t code, uint16_t n) {
  for (int i = 0; i < w.count; ++i) {
    const ReplyKind k = w.owed[i].kind;
    if (k.code == code && k.lo <= n && n <= k.hi) return i;
  }
  return -1;
}

// A reply heard that answers entry i at the latest: the station answers
// in order, so those before it can no longer come.
void CountOff(Window &w, int i) {
  const int gone = --w.owed[i].times == 0 ? i + 1 : i;
  std::copy(w.owed + gone, w.owed + w.count, w.owed);
  w.count = uint8_t(w.count - gone);
}

void Owe(Window &w, ReplyKind kind, uint64_t request, uint32_t sent) {
  Owed *last = w.count > 0 ? &w.owed[w.count - 1] : nullptr;
  if (last != nullptr && last->request == request)
    ++last->times;
  else if (w.count < kOwedMax)
    w.owed[w.count++] = {kind, request, 1};
  else
    w.unknown = true;
  Keep(w, sent + LateMs);
}

// A reply of `station` heard that no exchange of its own asked for. While
// more are owed, the rest may follow one after another (a station working
// off its queue), so the window runs afresh. The last one owed is counted
// off only while no request was on the line.
void Heard(uint8_t station, uint8_t code, uint16_t n, uint32_t now, bool idle) {
  Window &w = windows[station];
  if (!Open(w, now)) return;
  const int i = Match(w, code, n);
  if (i < 0) return;
  const bool last = i == w.count - 1 && w.owed[i].times == 1 && !w.unknown;
  if (last && !idle) return;
  CountOff(w, i);
  if (w.count == 0 && !w.unknown)
    Close(w);
  else
    Keep(w, now + LateMs);
}

// Calls f(H0, H2, data length) for every reply among the bytes whose
// header arrived intact.
template <typename F>
void EachHead(const uint8_t *b, int n, F f) {
  for (int i = 1; i + 6 < n; ++i) {
    if (b[i] != 0x99 || b[i - 1] != 0xFF) continue;
    uint8_t sum = 0;
    for (int j = 1; j <= 5; ++j) sum = uint8_t(sum + b[i + j]);
    if (sum == b[i + 6]) f(b[i + 1], b[i + 3], Get16(b + i + 4));
  }
}

}  // namespace

bool Free(uint8_t station, ReplyKind kind, uint64_t request, bool twins) {
  Window &w = windows[station];
  if (!Open(w, plat::NowMs())) return true;
  if (w.unknown) return false;
  for (int i = 0; i < w.count; ++i) {
    const Owed &o = w.owed[i];
    if (Overlap(o.kind, kind) && !(twins && o.request == request)) return false;
  }
  return true;
}

bool AnyOwed() {
  const uint32_t now = plat::NowMs();
  for (Window &w : windows) {
    if (Open(w, now) && (w.count > 0 || w.unknown)) return true;
  }
  return false;
}

int32_t UntilClear() {
  const uint32_t now = plat::NowMs();
  int32_t soonest = -1;
  for (Window &w : windows) {
    if (!Open(w, now)) continue;
    const int32_t left = int32_t(w.until - now);
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
}

void HeardIn(const uint8_t *b, int n, int self, uint32_t now, bool idle) {
  EachHead(b, n, [&](uint8_t code, uint8_t station, uint16_t len) {
    if (station != self) Heard(station, code, len, now, idle);
  });
}

void Settle(uint8_t station, ReplyKind kind, uint64_t request, bool wrote,
            uint32_t sent, const uint8_t *b, int n) {
  const uint32_t now = plat::NowMs();
  HeardIn(b, n, station, now, false);
  if (!wrote) return;
  Window &w = windows[station];
  Open(w, now);
  bool answered = false;
  EachHead(b, n, [&](uint8_t code, uint8_t from, uint16_t len) {
    if (from != station) return;
    const int i = Match(w, code, len);
    if (i >= 0) {
      // An owed reply: this request's own may still come.
      CountOff(w, i);
      Keep(w, now + LateMs);
    } else if (!w.unknown) {
      answered = true;
      Close(w);
    }
  });
  if (!answered) Owe(w, kind, request, sent);
}

}  // namespace zentrik
