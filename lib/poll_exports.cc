// The exported poll state interface.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "poll_cycle.h"
#include "poll_engine.h"
#include "tags.h"
#include "zentrik/zentrik_poll.h"

using namespace zentrik;

// The same layout for every compiler of a platform: no padding anywhere.
static_assert(sizeof(ZentrikPollInfo) == 24);
static_assert(offsetof(ZentrikPollInfo, cycle_end_us) == 16);

namespace {

// Whether a group that is on holds the tag, as the walk bounds the range.
bool GropOn(int teg) {
  for (int g = 0; g < std::min<int>(AllGropTeg, kGrops); ++g) {
    const int first = Grop[g].FirstTeg;
    if (teg >= first && teg < first + Grop[g].NumTeg && Grop[g].Aktiv == 1)
      return true;
  }
  return false;
}

}  // namespace

extern "C" {

int32_t ZENTRIK_CALL ZentrikTegLive(int32_t teg, uint32_t *value) {
  if (!TegIndex(teg) || ThreadRun != 1 || TegAktiv[teg] == 0 || !GropOn(teg))
    return 0;
  std::lock_guard lock(TegLock);  // the read batch stores both under it
  if (TegRead[teg] != 1 || TegGood[teg] != 1) return 0;
  if (value != nullptr) *value = TegValue[teg];
  return 1;
}

int32_t ZENTRIK_CALL ZentrikTegQueued(int32_t teg, uint32_t *value) {
  if (!TegIndex(teg)) return 0;
  std::lock_guard lock(TegLock);  // the write functions store both under it
  if (WriteReq[teg] == 0) return 0;
  if (value != nullptr) *value = WriteValue[teg];
  return 1;
}

int32_t ZENTRIK_CALL ZentrikPollGetInfo(ZentrikPollInfo *info) {
  if (info == nullptr || info->size < sizeof info->size) return 0;
  ZentrikPollInfo all{};
  all.cycles = Cycles;
  all.running = ThreadRun;
  all.cycle_time_ms = CycleTime;
  all.cycle_end_us = CycleEndUs;
  // A caller built against an older, shorter record gets its part.
  const size_t n = std::min<size_t>(info->size, sizeof all);
  std::memcpy(reinterpret_cast<char *>(info) + sizeof info->size,
              reinterpret_cast<const char *>(&all) + sizeof all.size,
              n - sizeof info->size);
  return 1;
}

int32_t ZENTRIK_CALL ZentrikPollWaitCycle(uint32_t after, int32_t timeout_ms) {
  return WaitCycle(after, timeout_ms) ? 1 : 0;
}

int32_t ZENTRIK_CALL ZentrikPollSetCycleFn(ZentrikPollCycleFn fn,
                                           void *context) {
  SetCycleFn(fn, context);
  return 1;
}

}  // extern "C"
