// Request frames, reply checks and the two controller queries.
#pragma once

#include <atomic>
#include <cstdint>

#include "owed.h"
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

// The three checks judge only the ByteCount bytes received: a field that
// did not arrive fails its check.
uint8_t FindHead();
bool CheckHead();
bool CheckData();

// How a request is attempted and its reply judged.
struct Attempts {
  int tries;       // attempts at most
  bool batch;      // a batch exchange, else a query exchange
  int read_count;  // bytes to read
  ReplyWant want;
  // Set in ErrReg before each judgement, which a preamble or checksum
  // failure replaces; -1 leaves ErrReg alone.
  int32_t fail_code = -1;
  // Whether a failed attempt with this verdict is made again; every one
  // is when null.
  bool (*again)(Verdict) = nullptr;
};

// Makes up to a.tries attempts of the n-byte request in TxFrame, counted
// in TryCount, and returns the verdict of the last. Each one is an
// exchange: the request goes out, the reply is read and judged.
//
// A query exchange purges and writes, then purges and reads; a batch
// exchange purges both queues, writes and reads with no purge between.
// Both start by reopening a lost port when that is due and end by noting
// a device gone under the port (serial.h).
//
// No reply can be taken for another request (owed.h): a request whose
// reply could be one its station still owes waits, unless the owed one is
// that of the identical request (a retry goes out at once). It first asks
// the station what no owed reply can be taken for, and goes out as soon as
// that is answered; else it waits until the owed replies can no longer
// come.
Verdict Attempt(const Attempts &a, int n);

// The replies the attempts take.
ReplyKind KindOf(const Attempts &a);

// A tag of a station that may be read to show it clear: its size byte and
// address.
struct ProbeTag {
  uint8_t size;
  uint16_t addr;
};
// Under LineLock: whether the poll may send `station` a request taking
// replies of `kind` now. The poll sends nothing a reply owed could answer,
// not even the same request again: it asks the station first, reading
// `tag`.
bool LineFree(uint8_t station, ReplyKind kind, const ProbeTag &tag);

struct KonRec {
  std::atomic<uint8_t> Addr{0};
  std::atomic<uint16_t> SizeTeg{0};
  std::atomic<uint16_t> OffsetTeg{0};
};
extern KonRec KonCfg;

int32_t OkNoyKon(int32_t addr);
int32_t ConfKon(int32_t addr);

}  // namespace zentrik
