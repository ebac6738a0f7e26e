#include "file_queue.h"

#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace ztool {

std::vector<QueuedWrite> WithdrawQueued() {
  std::vector<QueuedWrite> withdrawn;
  for (int t = 0; t < ZENTRIK_TEGS; ++t) {
    uint32_t bits = 0;
    if (ZentrikTegQueued(t, &bits) != 1) continue;
    StopWriteTeg(t);
    withdrawn.push_back({t, bits});
  }
  return withdrawn;
}

void Requeue(const std::vector<QueuedWrite> &writes) {
  // WriteTimer queues all 32 bits as they are, whatever the tag's type.
  for (const QueuedWrite &w : writes) WriteTimer(w.teg, int32_t(w.bits));
}

}  // namespace ztool
