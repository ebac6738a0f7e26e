/*
 * Zentrik poll state: whether a tag's value is live, which writes are
 * queued, and the end of each poll cycle, so that a client can follow the
 * poll thread without sampling the tables.
 *
 * Exported like the functions of zentrik.h (plain C, standard calling
 * convention and undecorated names on 32-bit Windows), all under the
 * prefixes ZentrikTeg and ZentrikPoll.
 *
 * A cycle is one complete walk of the poll thread over the groups: every
 * active group's queued writes, then its reads. It ends after the last
 * group's last read batch and before the rest of the period is slept out;
 * a walk cut short by StopThread is not a cycle.
 */
#ifndef ZENTRIK_POLL_H
#define ZENTRIK_POLL_H

#include <stdint.h>

#include "zentrik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the tag's value is live, else 0: a poll thread runs, the tag's
 * group is on (Aktiv 1), the tag is polled (TegAktiv not 0), and its last
 * read succeeded and was made by this process since StartThread, and since
 * the tag and its group were last switched on. A value loaded from the
 * project file (TegValue, TegGood) is never live; ValTegBad still reports
 * it as the file has it. On 1 and with `value` not NULL, *value receives
 * the 32 bits of that read, taken together with the verdict. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikTegLive(int32_t teg, uint32_t *value);

/* 1 when a write is queued for the tag (WriteReq not 0), else 0; on 1 and
 * with `value` not NULL, *value receives its 32 bits. A project file keeps
 * the writes queued when it was saved, and LoadFile queues them again: a
 * client that must not send them withdraws them with StopWriteTeg. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikTegQueued(int32_t teg,
                                                  uint32_t *value);

/* The poll thread's state. The caller sets `size` to sizeof(ZentrikPollInfo)
 * as it knows it; later versions only add fields at the end. */
typedef struct ZentrikPollInfo {
  uint32_t size;
  uint32_t cycles;         /* cycles ended since the library was loaded;
                              wraps around */
  int32_t running;         /* 1 while a poll thread runs (ThreadRun) */
  int32_t cycle_time_ms;   /* work time of the last cycle (StredThread) */
  uint64_t cycle_end_us;   /* when the last cycle ended: monotonic clock
                              (CLOCK_MONOTONIC on Linux), microseconds, the
                              clock of ZentrikDiagExchange.time_us; 0 before
                              the first */
} ZentrikPollInfo;

/* Fills the first info->size bytes of *info (the size field itself stays):
 * 1, or 0 for a size below 4. Each field is read whole; cycles is counted
 * after the other fields of its cycle are stored. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPollGetInfo(ZentrikPollInfo *info);

/* Waits until the cycle count differs from `after` (a count from
 * ZentrikPollGetInfo or an earlier call), at most `timeout_ms` (negative:
 * no limit). Returns 1 once it differs, at once if it already does; 0 when
 * the time ran out, no poll thread runs, or the poll thread ended during
 * the wait. Any number of client threads may wait at once. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPollWaitCycle(uint32_t after,
                                                      int32_t timeout_ms);

typedef void(ZENTRIK_CALL *ZentrikPollCycleFn)(uint32_t cycles,
                                               void *context);

/* Registers the function called at the end of every cycle from now on,
 * with the new cycle count and `context` (NULL fn: none); returns 1. Once
 * it returns, the function registered before is not running and is never
 * called again.
 *
 * The function runs on the poll thread after the count is raised and the
 * waiters are woken, outside the line's lock, and the next cycle waits for
 * it to return: keep it short (set a flag, write to a pipe). It may call
 * the table, value and counter functions, ZentrikTegLive, ZentrikTegQueued,
 * ZentrikPollGetInfo and StopThread, but not ZentrikPollSetCycleFn (it
 * would wait for itself) nor ZentrikPollWaitCycle (no cycle ends while it
 * runs). */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPollSetCycleFn(ZentrikPollCycleFn fn,
                                                       void *context);

#ifdef __cplusplus
}
#endif

#endif /* ZENTRIK_POLL_H */
