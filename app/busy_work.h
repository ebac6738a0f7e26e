// A long command of the configurator: it runs on a thread of its own while
// the windows keep painting and timers keep running; user input is dropped
// meanwhile, so that no second command starts or queues up behind it.
#pragma once

#include <functional>

// Runs `work` and calls `tick` about every 50 ms until it has ended.
void RunBusy(const std::function<void()>& work, const std::function<void()>& tick);
