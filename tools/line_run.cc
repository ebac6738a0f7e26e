/*
 * Runs the poll thread for a set time or until a signal, while the calling thread only sleeps and
 * checks for the end.
 */
#include "line_run.h"

#include <unistd.h>

#include <chrono>

#include "interrupt.h"
#include "poller.h"
#include "session.h"

namespace ztool {
namespace {

constexpr int kPeriodMs = 500;  // the library's own cycle period

}  // namespace

bool TakeDuration(Args &args, int *seconds) {
  std::string v;
  if (!args.Option("--duration", &v)) return false;
  *seconds = int(Number(v, 1, 86'400, "--duration"));
  return true;
}

void PollProject(Globals &g, int seconds) {
  EnterProject(g, ProjectUse::kLoad);
  if (LastPolledTeg() < 0) throw UsageError("the project polls no tags");
  OpenPort(g);
  CatchInterrupt();
  // With seconds at -1 this lies in the past, which is harmless because the loop tests seconds < 0
  // first.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Poller poller;
  poller.Start(kPeriodMs);
  while (!Interrupted() &&
         (seconds < 0 || std::chrono::steady_clock::now() < end))
    usleep(10'000);
}

}  // namespace ztool
