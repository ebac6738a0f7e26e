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

// Runs the poll thread and tells when cycles end. The library mirrors the
// validity of every read of a tag into a client byte; the byte of the last
// tag of the walk turns from its blank value when a cycle is over. Two
// bytes take turns: registering one moves the library off the other, which
// can then be read without racing the poll thread.
class Poller {
 public:
  // `marker` is the tag to watch (LastPolledTeg()), -1 for none.
  explicit Poller(int marker);
  ~Poller();  // stops the thread and removes the registration
  Poller(const Poller &) = delete;
  Poller &operator=(const Poller &) = delete;

  void Start(int period_ms);
  // Whether a cycle ended since the last call (or since Start).
  bool CycleEnded();

 private:
  int marker_;
  uint8_t byte_[2] = {kBlank, kBlank};
  int current_ = 0;
  static constexpr uint8_t kBlank = 2;
};

}  // namespace ztool
