// zentrik-sim as a process of its own on a stable link, for the tests where
// the line's device goes away: unplugged (SIGUSR1) or killed and started
// again on the same link.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// The simulator's stdout is read line by line: the pty path it serves, once
// at the start and after every replug.
class SimProcess {
 public:
  // Serves the stations file on `link`; an unplug lasts `unplug_ms`.
  SimProcess(const std::string &link, const std::string &stations,
             int unplug_ms);
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  void Signal(int sig);
  // Sends the signal and waits for the process to end.
  void Kill(int sig);
  // The path served now; empty when the simulator did not start.
  const std::string &path() const { return path_; }
  // Waits for the next path; empty when none came in time.
  std::string NextLine(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string path_;
};
