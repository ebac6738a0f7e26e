// The far ends of the line run in child processes, so that the benchmark
// process holds no thread but main and the library's poll thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace bench {

// A child process that serves until it is ended.
class Child {
 public:
  // Forks; the child runs serve(ready), which writes one line to `ready`
  // once it serves and then never returns. Throws when the child ends
  // before that line.
  explicit Child(const std::function<void(int ready)>& serve);
  ~Child();
  Child(Child&& other) noexcept : pid_(other.pid_), line_(std::move(other.line_)) {
    other.pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The line the child wrote.
  const std::string& Line() const { return line_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::string line_;
};

// A program run in the background, its stderr into the file `err`, until
// the object goes (SIGTERM, then waited for).
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& err);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The station simulator in a child process; Line() is the path the
// library opens. With an empty device it serves a pty of its own,
// otherwise that device, paced or not as opt says.
Child SimChild(zsim::Options opt, const zsim::StationDef& station,
               const std::string& device = "");
Child SimChild(zsim::Options opt, const std::vector<zsim::StationDef>& stations,
               const std::string& device = "");

// Two ptys joined by socat, as two ends of one line.
class SocatPair {
 public:
  // Throws when socat does not come up.
  SocatPair();
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  std::string A() const { return dir_ + "/a"; }
  std::string B() const { return dir_ + "/b"; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace bench
