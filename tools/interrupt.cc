/*
 * Keeps one process-wide flag that the handler sets and Interrupted reads; nothing clears it once
 * set.
 */
#include "interrupt.h"

#include <signal.h>

namespace ztool {
namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupt() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace ztool
