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
};

constexpr int kOwedMax = 8;
// Questions a station may leave unanswered while it owes replies before
// it gets none until it is heard again: it is working off a late reply,
// or gone, and each one only adds to what it owes.
constexpr int kMissesMax = 2;

// A station that may still send replies owed, until `until` (ms).
struct Window {
  bool open = false;
  uint32_t until = 0;
  uint8_t count = 0;
  uint8_t misses = 0;
  bool unknown = false;  // more were owed than kept: any reply may be one
  Owed owed[kOwedMax];   // oldest first
};
Window windows[256];

bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

void Close(Window &w) { w = Window{}; }

// Closes a window whose time is up; whether `w` is still open.
bool Open(Window &w, uint32_t now) {
  if (w.open && !Before(now, w.until)) Close(w);
  return w.open;
}

void Keep(Window &w, uint32_t until) {
  if (!w.open || Before(w.until, until)) w.until = until;
  w.open = true;
}

// A station may answer any request with a reply that carries no data,
// whatever its code (an acknowledgement where data were due, or empty
// data): only a reply with data tells which request it answers.
bool MayBe(ReplyKind owed, uint8_t code, uint16_t n) {
  return n == 0 || (owed.code == code && owed.lo <= n && n <= owed.hi);
}

// Whether a request taking replies of `kind` could take one owed.
bool Confusable(ReplyKind owed, ReplyKind kind) {
  if (kind.lo > kind.hi) return false;
  if (kind.lo == 0) return true;
  return owed.code == kind.code && owed.lo <= owed.hi && owed.lo <= kind.hi &&
         kind.lo <= owed.hi;
}

// Whether a reply of `code` with `n` data bytes may be one owed.
bool Owes(const Window &w, uint8_t code, uint16_t n) {
  if (w.unknown) return true;
  for (int i = 0; i < w.count; ++i) {
    if (MayBe(w.owed[i].kind, code, n)) return true;
  }
  return false;
}

bool Twin(const Window &w, uint64_t request) {
  for (int i = 0; i < w.count; ++i) {
    if (w.owed[i].request == request) return true;
  }
  return false;
}

void Owe(Window &w, ReplyKind kind, uint64_t request, uint32_t sent) {
  const bool again = w.count > 0 && w.owed[w.count - 1].request == request;
  if (!again && w.count < kOwedMax)
    w.owed[w.count++] = {kind, request};
  else if (!again)
    w.unknown = true;
  Keep(w, sent + LateMs);
}

// A reply of the station heard that may be one it owes. It settles
// nothing: it may be another station's reply naming this one. But more
// may follow it (a station working off its queue), so the window runs
// afresh, and the station, answering again, may be asked again. A window
// whose time ran out while the reply waited unread counts too.
void Heard(Window &w, uint8_t code, uint16_t n, uint32_t now) {
  if (!w.open || !Owes(w, code, n)) return;
  Keep(w, now + LateMs);
  w.misses = 0;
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
    if (twins && o.request == request) continue;
    if (w.misses >= kMissesMax || Confusable(o.kind, kind)) return false;
  }
  return true;
}

bool AnyOwed() {
  for (const Window &w : windows) {
    if (w.open) return true;
  }
  return false;
}

bool Overdue() {
  const uint32_t now = plat::NowMs();
  for (const Window &w : windows) {
    if (w.open && !Before(now, w.until)) return true;
  }
  return false;
}

void Expire() {
  const uint32_t now = plat::NowMs();
  for (Window &w : windows) Open(w, now);
}

int32_t UntilClear() {
  const uint32_t now = plat::NowMs();
  int32_t soonest = -1;
  for (const Window &w : windows) {
    if (!w.open) continue;
    const int32_t left = std::max(int32_t(w.until - now), 0);
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
}

void HeardIn(const uint8_t *b, int n, uint32_t now) {
  EachHead(b, n, [&](uint8_t code, uint8_t station, uint16_t len) {
    Heard(windows[station], code, len, now);
  });
}

void Settle(uint8_t station, ReplyKind kind, uint64_t request, bool wrote,
            uint32_t sent, const uint8_t *b, int n) {
  const uint32_t now = plat::NowMs();
  Window &w = windows[station];
  const bool owing = Open(w, now);
  const bool twin = Twin(w, request);
  bool answered = false, heard = false;
  EachHead(b, n, [&](uint8_t code, uint8_t from, uint16_t len) {
    if (from != station) return Heard(windows[from], code, len, now);
    if (!wrote) return;
    if (Owes(w, code, len)) {
      // This request's own reply may still come.
      heard = true;
      Heard(w, code, len, now);
    } else {
      answered = true;
      Close(w);
    }
  });
  if (!wrote || answered) return;
  if (owing && !heard && !twin) ++w.misses;
  Owe(w, kind, request, sent);
}

}  // namespace zentrik
