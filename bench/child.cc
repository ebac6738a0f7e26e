/*
 * Runs the benchmark's helper processes and ties each one's life to an object. Child forks and
 * runs a function in the copy, and its constructor blocks until that function writes a line to the
 * pipe; SimChild uses this to hand back the simulator's path. Process and SocatPair execute other
 * programs instead, and SocatPair polls until both its links exist. The destructors send SIGTERM
 * and then wait, so no zombie is left.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace bench {

Child::Child(const std::function<void(int ready)>& serve) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(fds[0]);
    try {
      serve(fds[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    // No exit handlers: they belong to the parent's library and tables.
    _exit(1);
  }
  // The parent must drop its copy of the write end, or read() would never see the end of the pipe
  // when the child dies early.
  close(fds[1]);
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
  close(fds[0]);
  // Without a newline the pipe closed first. The child is reaped here because a constructor that
  // throws gets no destructor call.
  if (c != '\n') {
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("child ended before it was ready");
  }
}

Child::~Child() {
  if (pid_ < 0) return;  // moved from
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Process::Process(const std::vector<std::string>& argv, const std::string& err) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    dup2(open("/dev/null", O_RDWR), 1);
    std::vector<char*> p;
    // The pointers borrow from argv, which outlives the exec; execvp needs the null after the last
    // one.
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    execvp(p[0], p.data());
    // Reached only if execvp fails; 127 is the shell's code for a command not found.
    _exit(127);
  }
}

Process::~Process() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Child SimChild(zsim::Options opt, const zsim::StationDef& station,
               const std::string& device) {
  return SimChild(opt, std::vector{station}, device);
}

Child SimChild(zsim::Options opt, const std::vector<zsim::StationDef>& stations,
               const std::string& device) {
  // Capturing by reference is fine: the function runs inside Child's constructor, in the forked
  // copy, while the arguments still exist.
  return Child([&](int ready) {
    // A device needs a speed to be opened at; the pacing is set after.
    zsim::Simulator sim = device.empty()
                              ? zsim::Simulator(opt)
                              : zsim::Simulator(device, {.baud = 115200});
    sim.SetTiming(opt.baud, opt.turnaround_us);
    for (const zsim::StationDef& station : stations) sim.AddStation(station);
    sim.Start();
    const std::string line = sim.SlavePath() + "\n";
    // A throw here is caught in Child's constructor, which ends the process, and the parent then
    // sees the pipe close.
    if (write(ready, line.data(), line.size()) != ssize_t(line.size()))
      throw std::runtime_error("cannot report the simulator's line");
    // pause() returns after a handled signal, hence the loop; the simulator lives until the
    // process is killed.
    for (;;) pause();
  });
}

SocatPair::SocatPair() {
  // An array and not a pointer to a literal, as mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/zentrik-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string a = "pty,raw,echo=0,link=" + A();
  const std::string b = "pty,raw,echo=0,link=" + B();
  namespace fs = std::filesystem;
  pid_ = fork();
  if (pid_ < 0) {
    fs::remove_all(dir_);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    execlp("socat", "socat", a.c_str(), b.c_str(), nullptr);
    _exit(127);
  }
  bool ended = false;
  // 300 tries 10 ms apart give socat about three seconds.
  for (int i = 0; i < 300 && !ended; ++i) {
    if (fs::exists(A()) && fs::exists(B())) return;
    // WNOHANG gives 0 while socat runs. Once it returns the pid the process is reaped, so the code
    // below must not signal that pid again.
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  fs::remove_all(dir_);
  throw std::runtime_error("socat did not come up (is it installed?)");
}

SocatPair::~SocatPair() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  std::filesystem::remove_all(dir_);
}

}  // namespace bench
