// Runs the zentrik program as a child process and collects what it says.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with the arguments; `dir` holds the captured output.
// The child is killed after `limit_ms`. With `stderr_fd` the child's
// stderr is that descriptor instead of a file (err stays empty).
ToolRun RunProgram(const std::string &program,
                   const std::vector<std::string> &args,
                   const std::string &dir, int limit_ms = 60000,
                   int stderr_fd = -1);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string &text);
