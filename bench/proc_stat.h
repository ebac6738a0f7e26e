// What the kernel counts for a process of the benchmarks.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// CPU time of one thread ("PID/task/TID") or of all threads of a process
// ("PID"), in seconds: the scheduler's nanoseconds, finer than clock ticks.
double CpuSeconds(const std::string& proc);

// A line of /proc/PID/status in kB, e.g. VmHWM (peak RSS).
long StatusKb(pid_t pid, const std::string& key);

}  // namespace bench
