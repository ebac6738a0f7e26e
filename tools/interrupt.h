// Ctrl-C (SIGINT) and SIGTERM as a request to stop, for the commands that
// run until then: they finish what they print and end.
#pragma once

namespace ztool {

// From now on the two signals only set the flag.
void CatchInterrupt();
bool Interrupted();

// The exit status of a program that ended on SIGINT (128 + 2), as shells
// report it.
constexpr int kExitInterrupted = 130;

}  // namespace ztool
