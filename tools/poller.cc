/*
 * Chooses which tags the library polls and follows the poll cycles by comparing the library's
 * cycle count with the last one seen.
 */
#include "poller.h"

#include <algorithm>

#include "args.h"
#include "teg_ref.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace ztool {

void PollOnly(const std::vector<int> &tegs) {
  for (const Grop &g : Grops()) {
    bool wanted = false;
    for (int t = g.first; t < g.first + g.num; ++t) {
      const bool on = std::find(tegs.begin(), tegs.end(), t) != tegs.end();
      SetAktivTeg(t, on ? 1 : 0);
      // A group is on as soon as one of its tags is wanted: with tags 10 to 12 and only 11 listed,
      // 10 and 12 go off, and the group stays on.
      wanted = wanted || on;
    }
    SetAktivGrop(g.index, wanted ? 1 : 0);
  }
}

int LastPolledTeg() {
  int last = -1;
  // Groups in table order, tags in index order: the walk's own order.
  for (const Grop &g : Grops()) {
    if (g.aktiv != 1) continue;
    for (int t = g.first; t < g.first + g.num; ++t)
      if (GetTegAktiv(t) != 0) last = t;
  }
  return last;
}

Poller::~Poller() { StopThread(); }

namespace {

ZentrikPollInfo Info() {
  ZentrikPollInfo info{};
  info.size = sizeof info;
  ZentrikPollGetInfo(&info);
  return info;
}

}  // namespace

void Poller::Start(int period_ms) {
  SetTimeOut(period_ms);
  // Read before the thread starts, so that the first cycle counts as new however soon it ends.
  seen_ = Info().cycles;
  StartThread(0);
}

bool Poller::Next(int ms) {
  if (ZentrikPollWaitCycle(seen_, ms) == 1) {
    // Takes the current count instead of adding one, so cycles that ended meanwhile are reported
    // together: from 5 to 8 gives a single true.
    seen_ = Info().cycles;
    return true;
  }
  if (Info().running != 1) throw Failure("the poll thread does not run");
  return false;
}

}  // namespace ztool
