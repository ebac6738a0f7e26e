#include "values.h"

#include <mutex>

#include "tags.h"

namespace zentrik {

// The sequence number tells an acknowledgement which request it answers.
void QueueWrite(int teg, uint32_t value) {
  std::lock_guard lock(TegLock);
  WriteValue[teg] = value;
  ++WriteSeq[teg];
  WriteReq[teg] = 1;
  WriteDone[teg] = 0;
}

void StopWrite(int teg) {
  std::lock_guard lock(TegLock);
  ++WriteSeq[teg];
  WriteReq[teg] = 0;
  WriteDone[teg] = 0;
}

// Once this returns, the poll thread, which stores under the same lock,
// no longer uses the old address.
void Register(int teg, void *addr, bool flag) {
  std::lock_guard lock(TegLock);
  if (flag)
    BadFlagAddr[teg] = static_cast<uint8_t *>(addr);
  else
    ValueAddr[teg] = addr;
}

}  // namespace zentrik
