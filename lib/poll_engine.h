// The poll thread and its batched read and write transactions.
#pragma once

#include <atomic>
#include <cstdint>

namespace zentrik {

constexpr int kBatchMax = 20;

extern std::atomic<int32_t> ThreadRun;
extern std::atomic<int32_t> ThreadStop;
extern std::atomic<int32_t> TimeOut;
extern std::atomic<int32_t> CycleTime;

// Up to 20 entries of one group. The request data are collected here and
// copied into TxFrame under LineLock when sent, since client queries use
// TxFrame between two entries.
struct PollBatchRec {
  uint8_t BatchCount;
  uint8_t BatchLen;
  uint16_t BatchTeg[kBatchMax];
  uint8_t BatchSize[kBatchMax];
  uint32_t BatchSeq[kBatchMax];  // write sequence number when added
  uint8_t Data[kBatchMax * 7];
  uint32_t Gen;  // TableGen at the first entry, or when the walk read the group
};
extern PollBatchRec PollBatch;

// Counts table changes (project loads, group imports). A batch collected
// before a change is dropped, never sent: its tags may now be others.
extern std::atomic<uint32_t> TableGen;
// Called under LineLock once the change is complete.
void TablesChanged();

// Batches that went on the line; the poll thread's own count.
extern uint32_t BatchesSent;

void EmptyBatch();
void AddWriteEntry(int t);
void AddReadEntry(int t);
void SendWriteBatch();
void SendReadBatch();

void PollThread();
int32_t StartPoll();
int32_t StopPoll();
// Sets TimeOut; a sleep under way is measured by the new period at once.
int32_t SetPeriod(int32_t ms);
// Stops the poll thread and waits until it has ended.
void StopPollAndWait();

}  // namespace zentrik
