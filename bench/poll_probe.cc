/*
 * Puts a copy of the library's serial operations in use whose write stamps a mark when a request
 * opens a cycle, then passes the bytes on. The polling thread fills the marks while another thread
 * reads them, with the atomic count as their only synchronisation. ProbeStart has to come before
 * the polling starts, since it resets the count and the table size that the write hook uses.
 */
#include "poll_probe.h"

#include <atomic>

#include "clock.h"
#include "frame.h"
#include "platform.h"
#include "tag_table.h"
#include "zentrik/zentrik.h"

namespace bench {
namespace {

constexpr int kRoom = 8192;

CycleMark marks[kRoom];
std::atomic<int> count{0};
int table_tags;
pthread_t poller;
zentrik::plat::SerialOps probe_ops;

// The first attempt of the request that reads the table's first tag opens a
// cycle: a read entry is size, address low, address high.
bool CycleStart(const uint8_t* buf, int32_t n) {
  return n > zentrik::kHeadLen + 2 && buf[5] == zentrik::CmdRead &&
         zentrik::TryCount == 1 &&
         (buf[zentrik::kHeadLen + 1] | buf[zentrik::kHeadLen + 2] << 8) ==
             kFirstAddr;
}

int32_t ProbeWrite(int32_t h, const uint8_t* buf, int32_t n) {
  if (CycleStart(buf, n)) {
    const int i = count.load(std::memory_order_relaxed);
    if (i == 0) poller = pthread_self();
    if (i < kRoom) {
      marks[i] = {NowNs(), StredThread(), GoodTags(table_tags)};
      // Pairs with the acquire in Marks(): whoever sees i + 1 also sees marks[i] and poller.
      count.store(i + 1, std::memory_order_release);
    }
  }
  return zentrik::plat::kSerial.write(h, buf, n);
}

}  // namespace

void ProbeStart(int tags) {
  table_tags = tags;
  count = 0;
  probe_ops = zentrik::plat::kSerial;
  probe_ops.write = ProbeWrite;
  zentrik::plat::serial = &probe_ops;
}

void ProbeStop() { zentrik::plat::serial = &zentrik::plat::kSerial; }

int Marks() { return count.load(std::memory_order_acquire); }

const CycleMark& Mark(int i) { return marks[i]; }

pthread_t Poller() { return poller; }

}  // namespace bench
