// Request frames, reply checks and the two controller queries.
#pragma once

#include <atomic>
#include <cstdint>

#include "reply_check.h"

namespace zentrik {

constexpr uint8_t CmdPing = 0xC0;
constexpr uint8_t CmdRead = 0xC1;
constexpr uint8_t CmdWrite = 0xC3;
constexpr uint8_t CmdConfig = 0xC6;
constexpr uint8_t ReplyData = 2;
constexpr uint8_t ReplyAck = 4;

constexpr int kHeadLen = 11;     // preamble, start byte, H0..H4, HS
constexpr int kDataArea = 513;   // 512 data bytes and the data checksum
constexpr int kRxLen = 530;

// The exchange state exists once; it is only touched under LineLock.
extern uint8_t TxFrame[kHeadLen + kDataArea];
extern uint8_t RxBuf[kRxLen];
extern uint8_t HeadPos;
extern int32_t ByteCount;
extern uint8_t TryCount;

// Fills in the header for `n` data bytes already in TxFrame's data area,
// and their checksum; returns the number of bytes to send.
int BuildRequest(uint8_t cmd, uint8_t addr, uint16_t n);

// Query exchange: purge and write, then purge and read.
void SendFrame(int n);
void RecvFrame(int n);
// Batch exchange: purge both queues, write, read with no purge between.
void BatchExchange(int n, int read_count);

// The three checks judge only the ByteCount bytes received: a field that
// did not arrive fails its check.
uint8_t FindHead();
bool CheckHead();
bool CheckData();

// Tells the line and the diagnostics what became of the attempt just made,
// a retry or not. After a failed attempt, or a good retry whose earlier
// reply may still be on its way, the next request first waits for the line
// to fall quiet (QuietLine).
void Settle(Verdict v, bool retry);

// Quiet time and bound of the wait after a failed attempt, in ms: the read
// time of the failed attempt when the next request goes to the same
// station (another station's reply is told by its H2); the gap that ends a
// reply when part of one had arrived; never longer than kQuietBoundMs.
constexpr uint32_t kQuietBoundMs = 500;

struct KonRec {
  std::atomic<uint8_t> Addr{0};
  std::atomic<uint16_t> SizeTeg{0};
  std::atomic<uint16_t> OffsetTeg{0};
  std::atomic<uint16_t> Words[6] = {};
  std::atomic<uint8_t> Last{0};
};
extern KonRec KonCfg;

int32_t OkNoyKon(int32_t addr);
int32_t ConfKon(int32_t addr);

}  // namespace zentrik
