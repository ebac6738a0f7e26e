// Watches the poll thread through the library's serial layer: when each
// cycle starts, what StredThread and the tags said at that moment, and
// which thread polls.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace bench {

struct CycleMark {
  int64_t ns;      // monotonic time of the cycle's first request
  int32_t stred;   // StredThread(): the previous cycle's work time
  int32_t good;    // tags read good in the previous cycle
};

// Routes the library's serial calls through the probe for a table of
// `tags` tags (see tag_table.h); forgets earlier marks.
void ProbeStart(int tags);
// Gives the library its own serial calls back.
void ProbeStop();

// Cycle starts seen so far; marks beyond the probe's room are dropped.
int Marks();
const CycleMark& Mark(int i);

// The thread that made the requests; valid once Marks() > 0.
pthread_t Poller();

}  // namespace bench
