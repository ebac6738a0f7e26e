/*
 * Starts a program with posix_spawn, input from /dev/null and output into files, waits for it, and
 * reads the files back into a ToolRun. Files need no draining while the child runs, so a long
 * output cannot block it. Each run truncates the same two files in `dir`, so runs that share a
 * directory must not overlap.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ToolRun RunProgram(const std::string &program,
                   const std::vector<std::string> &args,
                   const std::string &dir, int limit_ms, int stderr_fd) {
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // These pointers borrow from program and args; the list must end in a null pointer.
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc =
      posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int ws = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs.
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Waits for the killed child so that no zombie stays; its status then reads -1.
      waitpid(pid, &ws, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ToolRun r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = Slurp(out);
  if (stderr_fd < 0) r.err = Slurp(err);
  return r;
}

// A final line end adds no empty line, and an empty text has no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
