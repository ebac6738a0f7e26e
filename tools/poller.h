// The library's poll thread for one run, and the end of each of its cycles.
#pragma once

#include <cstdint>
#include <vector>

namespace ztool {

// Switches on exactly these tags and their groups for this run (the
// project is not saved afterwards); every other tag and group is off.
void PollOnly(const std::vector<int> &tegs);

// The last tag the poll thread reads in a cycle, or -1 when it reads none.
int LastPolledTeg();

// Runs the poll thread and follows its cycles by the library's count.
class Poller {
 public:
  Poller() = default;
  ~Poller();  // asks the thread to stop
  Poller(const Poller &) = delete;
  Poller &operator=(const Poller &) = delete;

  void Start(int period_ms);
  // Waits up to `ms` for a cycle to end after the last one this returned
  // for (or after Start); true when one did. Throws Failure once the poll
  // thread no longer runs.
  bool Next(int ms);

 private:
  uint32_t seen_ = 0;
};

}  // namespace ztool
