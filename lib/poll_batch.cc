// Batched transactions: up to 20 tags of one group in one request.
#include <cstring>
#include <mutex>

#include "frame.h"
#include "reply_check.h"
#include "poll_engine.h"
#include "poll_hooks.h"
#include "serial.h"
#include "tags.h"

namespace zentrik {

PollBatchRec PollBatch;
std::atomic<uint32_t> TableGen{0};
void (*BeforeBatchSend)() = nullptr;

void TablesChanged() { ++TableGen; }

namespace {

void Put(uint8_t byte) {
  PollBatch.Data[PollBatch.BatchLen++] = byte;
  PollBatch.BatchSum = uint8_t(PollBatch.BatchSum + byte);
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
    const int t = PollBatch.BatchTeg[i];
    TegGood[t] = 0;
    SetFlag(t, 0);
  }
}

// False when an entry of size 0 ends the unpacking.
bool Unpack() {
  std::lock_guard teg(TegLock);
  int p = HeadPos + 6;
  for (int i = 0; i < PollBatch.BatchCount; ++i) {
    const int t = PollBatch.BatchTeg[i];
    const int s = PollBatch.BatchSize[i];
    uint32_t v;
    if (s == 0) return false;
    if (s == 1) {
      v = RxBuf[p];
      p += 1;
    } else if (s == 2) {
      v = uint32_t(RxBuf[p] | RxBuf[p + 1] << 8);
      p += 2;
    } else {
      v = uint32_t(RxBuf[p]) | uint32_t(RxBuf[p + 1]) << 8 |
          uint32_t(RxBuf[p + 2]) << 16 | uint32_t(RxBuf[p + 3]) << 24;
      p += 4;
    }
    TegValue[t] = v;
    TegGood[t] = 1;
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
  PollBatch.BatchSum = 0;
}

void AddWriteEntry(int t) {
  const int i = PollBatch.BatchCount;
  if (i == 0) PollBatch.Gen = TableGen;
  PollBatch.BatchTeg[i] = uint16_t(t);
  const uint16_t addr = TegAddr[t];
  const uint8_t size = TegSize[t];
  const int w = size == 1 ? 1 : size == 2 ? 2 : 4;
  uint32_t value;
  {
    std::lock_guard teg(TegLock);
    value = WriteValue[t];
    PollBatch.BatchSeq[i] = WriteSeq[t];
  }
  Put(uint8_t(addr));
  Put(uint8_t(addr >> 8));
  Put(size);
  for (int b = 0; b < w; ++b) Put(uint8_t(value >> (8 * b)));
  PollBatch.BatchCount = uint8_t(i + 1);
}

void AddReadEntry(int t) {
  const int i = PollBatch.BatchCount;
  if (i == 0) PollBatch.Gen = TableGen;
  PollBatch.BatchTeg[i] = uint16_t(t);
  const uint16_t addr = TegAddr[t];
  const uint8_t size = TegSize[t];
  PollBatch.BatchSize[i] = size;
  Put(size);
  Put(uint8_t(addr));
  Put(uint8_t(addr >> 8));
  PollBatch.BatchCount = uint8_t(i + 1);
}

namespace {

// Under LineLock: whether the tables are still those the batch came from.
bool Current() { return PollBatch.Gen == TableGen; }

}  // namespace

void SendWriteBatch() {
  if (PollBatch.BatchCount == 0) return EmptyBatch();
  if (BeforeBatchSend != nullptr) BeforeBatchSend();
  std::lock_guard line(LineLock);
  if (!Current()) return EmptyBatch();
  const int n = Request(CmdWrite);
  const uint8_t station = TxFrame[6];
  for (TryCount = 0; TryCount < 3;) {
    ++TryCount;
    BatchExchange(n, 11);
    const Verdict v = Judge({.min = 8, .code = ReplyAck, .station = station,
                             .data = false, .max_len = 0});
    Settle(v == Verdict::Good, TryCount > 1);
    if (v == Verdict::NoReply || v == Verdict::Short) break;
    if (v != Verdict::Good) continue;
    Acknowledge();
    break;
  }
  EmptyBatch();
}

void SendReadBatch() {
  if (PollBatch.BatchCount == 0) return EmptyBatch();
  if (BeforeBatchSend != nullptr) BeforeBatchSend();
  std::lock_guard line(LineLock);
  if (!Current()) return EmptyBatch();
  const int n = Request(CmdRead);
  const uint8_t station = TxFrame[6];
  int sizes = 0;
  for (int i = 0; i < PollBatch.BatchCount; ++i) sizes += PollBatch.BatchSize[i];
  const uint8_t e = uint8_t(sizes + 12);
  bool good = false;
  for (TryCount = 0; TryCount < 2;) {
    ++TryCount;
    BatchExchange(n, e);
    const Verdict v = Judge({.min = e - 3, .code = ReplyData,
                             .station = station, .data = true,
                             .min_len = e - 12, .max_len = e - 12});
    Settle(v == Verdict::Good, TryCount > 1);
    // A damaged reply is asked for again; an intact one that is not the
    // reply to this request fails the batch.
    if (v == Verdict::BadPreamble || v == Verdict::BadHeadSum ||
        v == Verdict::BadDataSum)
      continue;
    if (v == Verdict::Good) good = Unpack();
    break;
  }
  if (!good) MarkBad();
  EmptyBatch();
}

}  // namespace zentrik
