// Batched transactions: up to 20 tags of one group in one request.
#include <cstring>
#include <mutex>

#include "byte_order.h"
#include "frame.h"
#include "reply_check.h"
#include "poll_engine.h"
#include "poll_hooks.h"
#include "serial.h"
#include "tags.h"

namespace zentrik {

PollBatchRec PollBatch;
uint32_t BatchesSent = 0;
std::atomic<uint32_t> TableGen{0};
void (*BeforeBatchSend)() = nullptr;

void TablesChanged() { ++TableGen; }

namespace {

// The next `n` bytes of the request data.
uint8_t *Take(int n) {
  uint8_t *p = PollBatch.Data + PollBatch.BatchLen;
  PollBatch.BatchLen = uint8_t(PollBatch.BatchLen + n);
  return p;
}

int Request(uint8_t cmd) {
  std::memcpy(TxFrame + kHeadLen, PollBatch.Data, PollBatch.BatchLen);
  return BuildRequest(cmd, TegKon[PollBatch.BatchTeg[0]], PollBatch.BatchLen);
}

void Acknowledge() {
  std::lock_guard teg(TegLock);
  for (int i = 0; i < PollBatch.BatchCount; ++i) {
    const int t = PollBatch.BatchTeg[i];
    // A write queued or withdrawn while this batch was on the line stays;
    // one withdrawn after the walk saw it has nothing left to acknowledge.
    if (WriteSeq[t] != PollBatch.BatchSeq[i] || WriteReq[t] == 0) continue;
    WriteReq[t] = 0;
    WriteDone[t] = 1;
  }
}

void StoreClient(void *addr, uint32_t v, int s) {
  if (s == 1) {
    uint8_t b = uint8_t(v);
    std::memcpy(addr, &b, 1);
  } else if (s == 2) {
    uint16_t w = uint16_t(v);
    std::memcpy(addr, &w, 2);
  } else {
    std::memcpy(addr, &v, 4);
  }
}

void SetFlag(int t, uint8_t good) {
  if (BadFlagAddr[t] != nullptr) *BadFlagAddr[t] = good;
}

void MarkBad() {
  std::lock_guard teg(TegLock);
  for (int i = 0; i < PollBatch.BatchCount; ++i) {
    TegBad(PollBatch.BatchTeg[i]);
  }
}

// False when an entry of size 0 ends the unpacking.
bool Unpack() {
  std::lock_guard teg(TegLock);
  int p = HeadPos + 6;
  for (int i = 0; i < PollBatch.BatchCount; ++i) {
    const int t = PollBatch.BatchTeg[i];
    const int s = PollBatch.BatchSize[i];
    if (s == 0) return false;
    const int w = WidthOfSize(uint8_t(s));
    const uint32_t v = GetLE(RxBuf + p, w);
    p += w;
    TegValue[t] = v;
    TegGood[t] = 1;
    TegRead[t] = 1;
    // A load or import may have changed the tag since the entry was added;
    // a client variable only ever receives the width it was registered for.
    if (ValueAddr[t] != nullptr && TegSize[t] == s)
      StoreClient(ValueAddr[t], v, s);
    SetFlag(t, 1);
  }
  return true;
}

}  // namespace

void EmptyBatch() {
  PollBatch.BatchCount = 0;
  PollBatch.BatchLen = 0;
}

void AddWriteEntry(int t) {
  const int i = PollBatch.BatchCount;
  if (i == 0) PollBatch.Gen = TableGen;
  PollBatch.BatchTeg[i] = uint16_t(t);
  const uint16_t addr = TegAddr[t];
  const uint8_t size = TegSize[t];
  const int w = WidthOfSize(size);
  uint32_t value;
  {
    std::lock_guard teg(TegLock);
    value = WriteValue[t];
    PollBatch.BatchSeq[i] = WriteSeq[t];
  }
  uint8_t *d = Take(3 + w);
  Put16(d, addr);
  d[2] = size;
  PutLE(d + 3, value, w);
  PollBatch.BatchCount = uint8_t(i + 1);
}

void AddReadEntry(int t) {
  const int i = PollBatch.BatchCount;
  if (i == 0) PollBatch.Gen = TableGen;
  PollBatch.BatchTeg[i] = uint16_t(t);
  const uint16_t addr = TegAddr[t];
  const uint8_t size = TegSize[t];
  PollBatch.BatchSize[i] = size;
  uint8_t *d = Take(3);
  d[0] = size;
  Put16(d + 1, addr);
  PollBatch.BatchCount = uint8_t(i + 1);
}

namespace {

// Under LineLock: whether the tables are still those the batch came from.
bool Current() { return PollBatch.Gen == TableGen; }

// Sends the batch under LineLock, unless it is empty or its tables have
// changed since, and empties it. `attempts` gives the attempts for the
// station asked, `done` gets their verdict. While a reply the station owes
// could be taken for this one's, the batch is not sent: a read batch
// fails, a write batch stays queued.
template <typename Make, typename Done>
void SendBatch(uint8_t cmd, Make attempts, Done done) {
  if (PollBatch.BatchCount == 0) return EmptyBatch();
  if (BeforeBatchSend != nullptr) BeforeBatchSend();
  std::lock_guard line(LineLock);
  if (!Current()) return EmptyBatch();
  const int first = PollBatch.BatchTeg[0];
  const Attempts a = attempts(TegKon[first]);
  if (!LineFree(uint8_t(a.want.station), KindOf(a),
                {TegSize[first], TegAddr[first]})) {
    if (cmd == CmdRead) MarkBad();
    return EmptyBatch();
  }
  ++BatchesSent;
  done(Attempt(a, Request(cmd)));
  EmptyBatch();
}

}  // namespace

void SendWriteBatch() {
  SendBatch(
      CmdWrite,
      [](uint8_t station) {
        // No reply, or too short a one, is not asked for again.
        return Attempts{
            .tries = 3, .batch = true, .read_count = 11,
            .want = {.min = 8, .code = ReplyAck, .station = station,
                     .data = false, .max_len = 0},
            .again = [](Verdict seen) {
              return seen != Verdict::NoReply && seen != Verdict::Short;
            }};
      },
      [](Verdict v) {
        if (v == Verdict::Good) Acknowledge();
      });
}

void SendReadBatch() {
  SendBatch(
      CmdRead,
      [](uint8_t station) {
        int sizes = 0;
        for (int i = 0; i < PollBatch.BatchCount; ++i)
          sizes += PollBatch.BatchSize[i];
        const uint8_t e = uint8_t(sizes + 12);
        // A damaged reply is asked for again; an intact one that is not the
        // reply to this request fails the batch.
        return Attempts{
            .tries = 2, .batch = true, .read_count = e,
            .want = {.min = e - 3, .code = ReplyData, .station = station,
                     .data = true, .min_len = e - 12, .max_len = e - 12},
            .again = [](Verdict seen) {
              return seen == Verdict::BadPreamble ||
                     seen == Verdict::BadHeadSum ||
                     seen == Verdict::BadDataSum;
            }};
      },
      // A reply read just before the device went away is not kept: no
      // value reads as good while the port is lost.
      [](Verdict v) {
        if (v != Verdict::Good || hCom == 0 || !Unpack()) MarkBad();
      });
}

}  // namespace zentrik
