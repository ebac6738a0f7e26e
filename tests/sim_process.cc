/*
 * Spawns the simulator with its stdout on a pipe and reads that pipe a line at a time, each line
 * becoming the current path. The constructor blocks for up to ten seconds for the first line. The
 * destructor ends and reaps the process before it closes the pipe.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using Clock = std::chrono::steady_clock;

SimProcess::SimProcess(const std::string &link, const std::string &stations,
                       int unplug_ms) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string ms = std::to_string(unplug_ms);
  const char *argv[] = {ZENTRIK_SIM,         "--turnaround-us",
                        "2000",              "--unplug-ms",
                        ms.c_str(),          "--link",
                        link.c_str(),        stations.c_str(),
                        nullptr};
  EXPECT_EQ(posix_spawn(&pid_, ZENTRIK_SIM, &actions, nullptr,
                        const_cast<char **>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end closed, read reports end of file once the child is gone, so
  // NextLine gives up early.
  close(fds[1]);
  out_ = fds[0];
  path_ = NextLine(std::chrono::seconds(10));
}

SimProcess::~SimProcess() {
  Kill(SIGTERM);
  close(out_);
}

void SimProcess::Signal(int sig) { kill(pid_, sig); }

void SimProcess::Kill(int sig) {
  // A second Kill, such as the destructor's, finds 0 here; kill with pid 0 would signal the test's
  // own process group.
  if (pid_ <= 0) return;
  kill(pid_, sig);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::string SimProcess::NextLine(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string line;
  while (Clock::now() < end) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char c;
    if (read(out_, &c, 1) != 1) break;
    if (c == '\n') return path_ = line;
    line += c;
  }
  return {};
}
