// Each fault of the simulator's command line and station file, once,
// through the real zentrik-sim program, seen by the library on the line
// and named by the simulator's trace.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "zentrik/zentrik.h"

namespace {

// zentrik-sim with `args`, the stations file and --trace; stderr, the
// trace, goes to a file.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string> &args, const std::string &file,
             const std::string &trace) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (!freopen(trace.c_str(), "w", stderr)) _exit(126);
      std::vector<std::string> all = {ZENTRIK_SIM, "--turnaround-us", "2000",
                                      "--trace"};
      all.insert(all.end(), args.begin(), args.end());
      all.push_back(file);
      std::vector<char *> argv;
      for (auto &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZENTRIK_SIM, argv.data());
      _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') slave_ += c;
    close(out[0]);
  }
  ~SimProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string &Slave() const { return slave_; }

 private:
  pid_t pid_ = -1;
  std::string slave_;
};

int Occurrences(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(SimCommandLine, EveryFaultOptionReachesTheLine) {
  ScratchDir dir;
  std::ofstream("plain.stations") << "station 3\ntag Level int 0x0100 7\n";
  std::ofstream("faulty.stations")
      << "station 3\ntag Level int 0x0100 7\nfault bad-data-sum@every=2\n";
  struct {
    std::vector<std::string> args;
    const char *file;
    int result;  // of the second of two Conf_Kon(3) calls
    int err;     // -1: any reply-check code (noise is random)
    const char *traced;
    int times;   // trace lines naming the fault, over both calls
  } cases[] = {
      {{"--fault", "3:silent"}, "plain", 0, 15, "[silent]", 6},
      {{"--fault", "3:drop"}, "plain", 0, 15, "[drop]", 6},
      // Still in the simulator when the calls end: counted at least once.
      {{"--fault", "3:late=400"}, "plain", 0, 15, "[late=400]", -1},
      {{"--fault", "3:bad-head-sum"}, "plain", 0, 13, "[bad-head-sum]", 6},
      {{"--fault", "3:bad-data-sum"}, "plain", 0, 16, "[bad-data-sum]", 6},
      {{"--fault", "3:preamble=5"}, "plain", 0, 12, "[preamble=5]", 6},
      {{"--fault", "3:preamble=1"}, "plain", 1, 0, "[preamble=1]", 2},
      {{"--fault", "3:cut=10"}, "plain", 0, 15, "[cut=10]", 6},
      {{"--fault", "3:wrong-code"}, "plain", 0, 15, "[wrong-code]", 6},
      {{"--fault", "3:noise=39"}, "plain", 0, -1, "[noise=39]", 6},
      {{"--fault", "3:other=9"}, "plain", 0, 15, "[other=9]", 6},
      {{"--fault", "3:cut=3,bad-head-sum"}, "plain", 0, 13,
       "[bad-head-sum,cut=3]", 6},
      {{"--fault", "3:silent@every=2"}, "plain", 1, 0, "[silent]", 1},
      {{"--seed", "7", "--fault", "3:silent@chance=0.999"}, "plain", 0, 15,
       "[silent]", 6},
      {{}, "faulty", 1, 0, "[bad-data-sum]", 1},
  };
  for (const auto &c : cases) {
    std::string what = c.file;
    for (const auto &a : c.args) what += " " + a;
    SimProcess sim(c.args, std::string(c.file) + ".stations", "trace.txt");
    ASSERT_FALSE(sim.Slave().empty()) << what;
    setenv("ZENTRIK_COM1", sim.Slave().c_str(), 1);
    ASSERT_EQ(Ini_COM(1, 115200), 1) << what;
    Conf_Kon(3);
    EXPECT_EQ(Conf_Kon(3), c.result) << what;
    if (c.err >= 0)
      EXPECT_EQ(ErrorCode(), c.err) << what;
    else
      EXPECT_GE(ErrorCode(), 11) << what;
    EXPECT_EQ(Exit_COM(), 1);
    // The trace is complete once the simulator has served the last request.
    usleep(300'000);
    std::stringstream trace;
    trace << std::ifstream("trace.txt").rdbuf();
    const int times = Occurrences(trace.str(), c.traced);
    if (c.times < 0)
      EXPECT_GE(times, 1) << what << "\n" << trace.str();
    else
      EXPECT_EQ(times, c.times) << what << "\n" << trace.str();
  }
}

}  // namespace
