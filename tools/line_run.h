// Polling the project's tags for a while, for the commands that watch the
// line itself.
#pragma once

#include "command.h"

namespace ztool {

// Takes --duration S (whole seconds) among the command's options.
bool TakeDuration(Args &args, int *seconds);

// Loads the project, opens the port and returns once the project's tags
// were polled for `seconds` (-1: until Ctrl-C), or Ctrl-C came first.
// The poll thread is asked to stop before it returns.
void PollProject(Globals &g, int seconds);

}  // namespace ztool
