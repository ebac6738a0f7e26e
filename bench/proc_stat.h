// What the kernel counts for a process of the benchmarks.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// utime + stime of the process (or of one of its threads: "PID/task/TID"),
// in seconds.
double CpuSeconds(const std::string& proc);

// A line of /proc/PID/status in kB, e.g. VmHWM (peak RSS).
long StatusKb(pid_t pid, const std::string& key);

}  // namespace bench
