// Writes a project file left queued (as the configurator saves them when a
// station did not answer): no command sends them unless told to, list
// shows them, and the file keeps them.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

#include "project_patch.h"
#include "sim/simulator.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

using zsim::Type;
using namespace std::string_literals;

class FileQueueTest : public ::testing::Test {
 protected:
  // Station 3 holds tags 0 to 2 of the project. A Float is given to the simulator as its 32-bit
  // pattern, hence the bit_cast.
  FileQueueTest() : sim({.baud = 0, .turnaround_us = 2000}) {
    project = tmp.path() + "/plant";
    sim.AddStation({3,
                    {{"Pump_On", Type::Boolean, 0x0100, 1},
                     {"Level", Type::Integer, 0x0102, 1234},
                     {"Speed", Type::Float, 0x0104, std::bit_cast<uint32_t>(0.5f)}}});
    sim.AddStation({17, {{"Flow", Type::Timer, 0x0200, 77}}});
    sim.Start();
  }
  // The import has to come first, since it creates the file that is patched. Clearing the log last
  // means that any write the tests find was sent by the command under test.
  void SetUp() override {
    const ToolRun r = Z({"import", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Level 9999 and Speed 2.5 were queued when the project was saved.
    PatchProject(project, kWriteReqAt + 1, {1});
    // The request flags take one byte a tag and the values four, both indexed by tag number: Level
    // is tag 1, so its flag is at +1 and its value at +4; Speed is tag 2, at +2 and +8.
    PatchProject(project, kWriteValueAt + 4 * 1, Le(9999));
    PatchProject(project, kWriteReqAt + 2, {1});
    PatchProject(project, kWriteValueAt + 4 * 2, Le(std::bit_cast<uint32_t>(2.5f)));
    sim.ClearLog();
  }

  ToolRun Z(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", sim.SlavePath(), "--project", project});
    return RunProgram(ZENTRIK_TOOL, args, tmp.path());
  }
  // Binary, so that offsets into the string are offsets into the file. A file that cannot be
  // opened gives an empty string.
  std::string File() const {
    std::ifstream in(project + "/Sorvik.con", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The write requests the stations saw, and of which tags (by address).
  std::vector<std::vector<uint8_t>> Writes() const {
    // Byte 5 of a request is its command, and C3 is a write. The size is tested first so that a
    // shorter request is skipped and not read past its end.
    std::vector<std::vector<uint8_t>> w;
    for (const zsim::Exchange &e : sim.Log())
      if (e.request.size() > 5 && e.request[5] == 0xC3) w.push_back(e.request);
    return w;
  }

  zsim::Simulator sim;
  TempDir tmp;
  std::string project;
};

TEST_F(FileQueueTest, NoReadOnlyCommandSendsTheFilesQueue) {
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"read"},
      {"read", "Level"},
      {"read", "Speed", "--watch", "--interval", "50", "--count", "3"},
      {"stats", "--duration", "1"},
      {"trace", "--duration", "1"},
      {"scan", "--from", "3", "--to", "3"},
  };
  // Seven commands in three formats make 21 runs. The log is not cleared between them, so after
  // one stray write the later runs fail as well: the first line reported is the culprit.
  for (const char *format : {"table", "csv", "json"}) {
    for (const auto &c : commands) {
      std::vector<std::string> args = {"--format", format};
      args.insert(args.end(), c.begin(), c.end());
      const ToolRun r = Z(args);
      std::string line = format;
      for (const std::string &a : c) line += " " + a;
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
      EXPECT_TRUE(Writes().empty()) << line;
    }
  }
  // The station still holds the values it started with, not the queued 9999 and 2.5.
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), std::bit_cast<uint32_t>(0.5f));
  const std::string f = File();
  EXPECT_EQ(f[kWriteReqAt + 1], 1) << "the file keeps its queue";
  EXPECT_EQ(f[kWriteReqAt + 2], 1);
}

TEST_F(FileQueueTest, ListShowsWhatTheFileHasQueued) {
  const ToolRun csv = Z({"--format", "csv", "list"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // A tag with nothing queued has an empty last field in CSV and null in JSON. The notes about
  // unsent values go to stderr, so the output stays readable by a program.
  EXPECT_EQ(csv.out,
            "index,group,station,name,type,polled,queued\n"
            "0,0,3,Pump_On,Boolean,true,\n"
            "1,0,3,Level,Integer,true,9999\n"
            "2,0,3,Speed,Float,true,2.5\n");
  EXPECT_EQ(csv.err,
            "zentrik: 3:Level: queued in the file: 9999 (not sent; "
            "write --send-queued sends it)\n"
            "zentrik: 3:Speed: queued in the file: 2.5 (not sent; "
            "write --send-queued sends it)\n");
  const ToolRun json = Z({"--format", "json", "list"});
  EXPECT_NE(json.out.find("\"name\":\"Pump_On\",\"type\":\"Boolean\","
                          "\"polled\":true,\"queued\":null}"),
            std::string::npos)
      << json.out;
}

TEST_F(FileQueueTest, WriteSendsOnlyWhatItNamesUnlessToldToSendTheQueue) {
  const ToolRun one = Z({"--format", "csv", "write", "Pump_On=false"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "index,station,name,type,value,acknowledged\n"
            "0,3,Pump_On,Boolean,false,true\n");
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0][8], 4) << "one entry of 4 bytes";
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);

  // Named as well, the tag's new value replaces the file's.
  sim.ClearLog();
  // Level has 9999 queued and 5 named: 5 is sent, once. Speed comes from the queue alone, and
  // Pump_On, neither named nor queued, does not appear.
  const ToolRun all = Z({"--format", "csv", "write", "Level=5", "--send-queued"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "index,station,name,type,value,acknowledged\n"
            "1,3,Level,Integer,5,true\n"
            "2,3,Speed,Float,2.5,true\n");
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 5u);
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), std::bit_cast<uint32_t>(2.5f));

  // The run before left the file's queue as it was, so Level goes from 5 to the queued 9999.
  const ToolRun queue_only = Z({"--format", "csv", "write", "--send-queued"});
  EXPECT_EQ(queue_only.status, 0) << queue_only.err;
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 9999u);

  // With neither a tag nor --send-queued there is nothing to do, which counts as a usage error
  // even though the file has values queued.
  const ToolRun none = Z({"write"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(Lines(none.err)[0], "zentrik: no TAG=VALUE");
}

TEST_F(FileQueueTest, ImportKeepsTheQueueInTheFileItSaves) {
  const ToolRun r = Z({"import", "17"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Writes().empty());
  const std::string f = File();
  EXPECT_EQ(f[kWriteReqAt + 1], 1);
  // 9999 is 0x270F, stored low byte first as 0F 27 00 00. The s suffix keeps the two zero bytes; a
  // plain literal would end at the first of them.
  EXPECT_EQ(f.substr(kWriteValueAt + 4, 4), "\x0F\x27\0\0"s);
  // Flow follows the three tags of station 3 and is therefore tag 3.
  EXPECT_EQ(f[kWriteReqAt + 3], 0) << "the new group's tag queues nothing";
  const ToolRun list = Z({"--format", "csv", "list"});
  EXPECT_EQ(Lines(list.out).back(), "3,1,17,Flow,Timer,true,");
}

}  // namespace
