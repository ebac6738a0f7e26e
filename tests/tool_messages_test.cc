// What the zentrik program says when an import is refused or half read,
// and when its output cannot be written; where it takes paths from.
#include <gtest/gtest.h>
#include <unistd.h>

#include "sim/simulator.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

using zsim::Type;

// Integer tags T0, T1 and so on, two bytes apart from address 0x100, each holding its own number:
// T1 is at 0x102 and reads 1.
zsim::StationDef Tags(uint8_t addr, int n) {
  zsim::StationDef def{addr, {}};
  for (int i = 0; i < n; ++i)
    def.tags.push_back({"T" + std::to_string(i), Type::Integer, uint16_t(0x100 + 2 * i),
                        uint32_t(i)});
  return def;
}

class ToolMessagesTest : public ::testing::Test {
 protected:
  // The line starts without stations; each test adds the ones it needs while the simulator runs.
  ToolMessagesTest() : sim({.baud = 0, .turnaround_us = 2000}) {
    project = tmp.path() + "/plant";
    sim.Start();
  }
  ToolRun Z(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", sim.SlavePath(), "--project", project});
    return RunProgram(ZENTRIK_TOOL, args, tmp.path());
  }

  zsim::Simulator sim;
  TempDir tmp;
  std::string project;
};

TEST_F(ToolMessagesTest, ImportTellsARefusalFromTagsThatFailed) {
  sim.AddStation(Tags(9, 200));
  sim.AddStation(Tags(10, 1));
  sim.AddStation(Tags(4, 2));
  // The 200 tags of station 9 still fit. The single tag of station 10 is then refused as a whole,
  // with the library's reason in the message.
  ASSERT_EQ(Z({"import", "9"}).status, 0);
  const ToolRun full = Z({"import", "10"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "zentrik: station 10: refused: the project's tag or group table is full "
            "(library error 19)\n");

  // Station 4 answers its configuration and its first tag, then falls
  // silent: its second tag cannot be read.
  project = tmp.path() + "/other";
  // Z reads project on each call, so the new path above starts an empty project and the full one
  // cannot be the reason for this failure.
  sim.SetFaults(4, {.stop_after = 3});
  const ToolRun half = Z({"import", "4"});
  EXPECT_EQ(half.status, 1);
  // T0 was read, yet nothing is kept: a station is imported whole or not at all.
  EXPECT_EQ(half.err, "zentrik: station 4: 1 tag could not be read, nothing imported\n");
}

TEST_F(ToolMessagesTest, OutputThatCannotBeWrittenFails) {
  sim.AddStation(Tags(3, 2));
  ASSERT_EQ(Z({"import", "3"}).status, 0);
  for (const char* format : {"table", "csv", "json"}) {
    // The shell is needed for the redirection, which replaces the stdout file RunProgram has set
    // up; stderr is still captured. The paths stand in single quotes for the shell.
    const std::string line = std::string("'") + ZENTRIK_TOOL + "' --device '" +
                             sim.SlavePath() + "' --project '" + project + "' --format " +
                             format + " ";
    // list works from the project file and read from the line, and both have to notice the
    // failure. Writes to /dev/full fail with "No space left on device".
    for (const char* command : {"list", "read"}) {
      const ToolRun r =
          RunProgram("/bin/sh", {"-c", line + command + " > /dev/full"}, tmp.path());
      EXPECT_EQ(r.status, 1) << format << " " << command;
      EXPECT_EQ(r.err, "zentrik: cannot write the output: No space left on device\n")
          << format << " " << command;
    }
  }
}

TEST_F(ToolMessagesTest, PathsAreTakenFromWhereTheProgramStarted) {
  sim.AddStation(Tags(3, 2));
  // Both the device and the project are given as names relative to the start directory, here the
  // link "line" and the folder "plant".
  ASSERT_EQ(symlink(sim.SlavePath().c_str(), (tmp.path() + "/line").c_str()), 0);
  // The project folder becomes the current one before the port opens.
  const std::string cd = "cd '" + tmp.path() + "' && '" + ZENTRIK_TOOL +
                         "' --device line --project plant --format csv ";
  const ToolRun imported = RunProgram("/bin/sh", {"-c", cd + "import 3"}, tmp.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  const ToolRun read = RunProgram("/bin/sh", {"-c", cd + "read T1"}, tmp.path());
  EXPECT_EQ(read.status, 0) << read.err;
  // T1 is tag 1 of station 3 and holds 1, so a good value shows that the link was found although
  // the current folder had changed.
  EXPECT_TRUE(read.out.find("1,3,T1,Integer,1,true,") != std::string::npos) << read.out;
}

}  // namespace
