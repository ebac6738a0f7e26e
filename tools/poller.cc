#include "poller.h"

#include <algorithm>

#include "teg_ref.h"
#include "zentrik/zentrik.h"

namespace ztool {

void PollOnly(const std::vector<int> &tegs) {
  for (const Grop &g : Grops()) {
    bool wanted = false;
    for (int t = g.first; t < g.first + g.num; ++t) {
      const bool on = std::find(tegs.begin(), tegs.end(), t) != tegs.end();
      SetAktivTeg(t, on ? 1 : 0);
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

Poller::Poller(int marker) : marker_(marker) {}

Poller::~Poller() {
  StopThread();
  // The library waits for the thread when it is unloaded at exit; until
  // then the thread must not store into this object.
  if (marker_ >= 0) KillAddrValBad(marker_);
}

void Poller::Start(int period_ms) {
  SetTimeOut(period_ms);
  if (marker_ >= 0) SetAddrValBad(marker_, &byte_[current_]);
  StartThread(0);
}

bool Poller::CycleEnded() {
  if (marker_ < 0) return true;
  const int next = 1 - current_;
  byte_[next] = kBlank;
  SetAddrValBad(marker_, &byte_[next]);
  const bool ended = byte_[current_] != kBlank;
  current_ = next;
  return ended;
}

}  // namespace ztool
