// The poll thread: every active group's queued writes, then its reads,
// cycle after cycle.
#include <algorithm>
#include <mutex>

#include "frame.h"
#include "platform.h"
#include "poll_cycle.h"
#include "poll_engine.h"
#include "serial.h"
#include "tags.h"

namespace zentrik {

std::atomic<int32_t> ThreadRun{0};
std::atomic<int32_t> ThreadStop{0};
std::atomic<int32_t> TimeOut{500};
std::atomic<int32_t> CycleTime{0};

namespace {

// With no port every exchange fails at once; a cycle then rests at least
// this long whatever the period, so that the thread never spins.
constexpr int64_t kPortlessMs = 100;
// Nor does a cycle that had nothing to send.
constexpr int64_t kIdleMs = 1;
// How often a rest looks whether the open port's device went away, so a
// long period neither shows old values as good nor delays the return.
constexpr int64_t kLossCheckMs = 200;

bool Stopping() { return ThreadStop == 1; }

// Sleeps out the rest of the period of the cycle begun at `start`. A stop
// request or a new period wakes it, and the period is read afresh. A lost
// port is tried again on its own schedule, not the cycle's: the rest goes
// on until it is back, and ends as soon as the port is lost or back. A
// cycle that sent nothing rests at least kIdleMs and, while every station
// waits for late replies, until the first of them may be asked again.
void Rest(uint32_t start, bool idle) {
  const int32_t state = PortState();
  const uint32_t rest_start = plat::NowMs();
  while (!Stopping()) {
    {
      std::lock_guard line(LineLock);
      KeepPort();
    }
    if (PortState() != state) return;
    const int64_t spent = int32_t(plat::NowMs() - start);
    int64_t left = TimeOut - spent;
    if (idle) {
      left = std::max<int64_t>(left, kIdleMs - int32_t(plat::NowMs() - rest_start));
      std::lock_guard line(LineLock);
      left = std::max<int64_t>(left, UntilClear());
    }
    const int32_t retry = UntilRetry();
    if (retry >= 0)
      left = std::max(retry, 1);
    else if (hCom == 0)
      left = std::max(left, kPortlessMs - spent);
    else
      left = std::min(left, kLossCheckMs);
    if (left <= 0 || !plat::SleepMs(uint32_t(std::min<int64_t>(left, INT32_MAX))))
      return;
  }
}

// One group step; false when a stop request ended it.
bool PollGrop(int g) {
  // Taken before the record: a batch of this step is sent only while the
  // tables are still the ones its range was read from.
  const uint32_t gen = TableGen;
  auto from_here = [gen] {
    if (PollBatch.BatchCount == 1) PollBatch.Gen = gen;
  };
  // The record is read once, and its range bounded, so a load or import
  // changing it under the walk never leads outside the tag table.
  const bool aktiv = Grop[g].Aktiv == 1;
  const int first = std::min<int>(Grop[g].FirstTeg, kTegs);
  const int end = std::min<int>(first + Grop[g].NumTeg, kTegs);
  if (aktiv) {
    for (int t = first; t != end; ++t) {
      if (Stopping()) return false;
      if (TegAktiv[t] != 0 && WriteReq[t] != 0) {
        AddWriteEntry(t);
        from_here();
        if (PollBatch.BatchCount == kBatchMax) SendWriteBatch();
      }
    }
    SendWriteBatch();
    for (int t = first; t != end; ++t) {
      if (Stopping()) return false;
      if (TegAktiv[t] != 0) {
        AddReadEntry(t);
        from_here();
        if (PollBatch.BatchCount == kBatchMax) SendReadBatch();
      }
    }
  }
  SendReadBatch();
  return true;
}

// One walk over the groups; false when a stop request ended it.
bool Cycle() {
  const uint32_t start = plat::NowMs();
  const uint32_t sent = BatchesSent;
  for (int g = 0; g < AllGropTeg; ++g) {
    if (Stopping() || !PollGrop(g)) return false;
  }
  if (Stopping()) return false;
  const int32_t work = int32_t(plat::NowMs() - start);
  CycleTime = work;
  CycleEnded();
  Rest(start, BatchesSent == sent);
  return true;
}

}  // namespace

void PollThread() {
  ThreadRun = 1;
  while (!Stopping() && Cycle()) {
  }
  // Entries collected but not sent are dropped; their writes stay queued.
  EmptyBatch();
  ThreadStop = 0;
  ThreadRun = 0;
  PollEnded();
}

int32_t StartPoll() {
  // Testing and claiming ThreadRun in one step keeps it to one thread.
  int32_t idle = 0;
  if (!ThreadRun.compare_exchange_strong(idle, 1)) return 0;
  // Nothing read before this start counts as live.
  for (auto &r : TegRead) r = 0;
  const int32_t stop = ThreadStop.exchange(0);
  if (plat::ThreadStart(PollThread)) return 1;
  // No thread: everything as before the call.
  ThreadStop = stop;
  ThreadRun = 0;
  return 0;
}

int32_t StopPoll() {
  ThreadStop = 1;
  plat::WakeSleep();
  return 1;
}

int32_t SetPeriod(int32_t ms) {
  TimeOut = ms;
  plat::WakeSleep();
  return 1;
}

void StopPollAndWait() {
  ThreadStop = 1;
  plat::EndSleeps();
  plat::ThreadJoin();
}

}  // namespace zentrik
