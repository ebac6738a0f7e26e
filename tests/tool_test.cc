// The zentrik program against the simulator on a pty: each command and
// format, the exit statuses, bad arguments, and stations that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "sim/simulator.h"
#include "tool_run.h"
#include "temp_dir.h"

namespace {

using zsim::Change;
using zsim::Type;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Д а в л е н и е in Windows-1251.
const std::string kCyrillic = "\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5";

// Station 3. The order of the tags gives them the indexes 0 to 5 in a project that imports this
// station first. Negative values are cast to the width they have in the station: -1234 becomes
// 0xFB2E and -5 becomes 0xFFFFFFFB.
zsim::StationDef Pump() {
  return {3,
          {{"Pump_On", Type::Boolean, 0x0100, 1},
           {"Level", Type::Integer, 0x0102, uint16_t(-1234)},
           {"Runtime", Type::Timer, 0x0104, uint32_t(-5)},
           {"Temperature", Type::Float, 0x0108, Bits(21.5f)},
           {kCyrillic, Type::Integer, 0x010C, 7},
           {"Level_Setpoint_A", Type::Float, 0x0110, Bits(1e-7f)}}};
}

// Station 17, tags 6 to 8 when imported after the pump. Its Level shares a name with the pump's,
// so the bare name is ambiguous once both are in a project. Counter changes by itself, so no test
// compares its value.
zsim::StationDef Mixer() {
  return {17,
          {{"Level", Type::Integer, 0x0200, 55},
           {"Speed", Type::Float, 0x0202, Bits(0.1f)},
           {"Counter", Type::Integer, 0x0206, 0, Change::Ramp}}};
}

// The project folder is only named here, not created: tests on this fixture start without a
// project and those on ToolProjectTest with one.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() : sim({.baud = 0, .turnaround_us = 2000}) {
    dir = tmp.path();
    project = dir + "/plant";
    sim.AddStation(Pump());
    sim.AddStation(Mixer());
    sim.Start();
  }

  // The program on the simulator's line with the test's project.
  ToolRun Z(std::vector<std::string> args) {
    // The fixture's options go in front. A test may give --device again in its own arguments, and
    // the later one counts.
    args.insert(args.begin(),
                {"--device", sim.SlavePath(), "--project", project});
    return Bare(args);
  }
  ToolRun Bare(const std::vector<std::string> &args) {
    return RunProgram(ZENTRIK_TOOL, args, dir);
  }

  zsim::Simulator sim;
  TempDir tmp;
  std::string dir;
  std::string project;
};

// A project holding both stations.
class ToolProjectTest : public ToolTest {
 protected:
  // The order of the addresses fixes what the tests rely on: station 3 becomes group 0 with tags 0
  // to 5, station 17 group 1 with tags 6 to 8. The cleared log lets a test claim that nothing was
  // sent.
  void SetUp() override {
    const ToolRun r = Z({"import", "3", "17"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim.ClearLog();
  }
};

// The time field, which no test can know, as T.
std::string NoTime(const std::string &s) {
  // Matches the exact form, milliseconds and Z included, so a time written in another way stays in
  // the text and fails the comparison.
  static const std::regex time(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  return std::regex_replace(s, time, "T");
}

TEST_F(ToolTest, ScanListsTheStationsThatAnswerInEachFormat) {
  // Without --from the scan starts at address 1.
  const ToolRun json = Z({"--format", "json", "scan", "--to", "20"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"station\":3,\"tags\":6}\n{\"station\":17,\"tags\":3}\n");
  EXPECT_EQ(json.err, "") << "no progress line when stderr is no terminal";

  // An option may also follow the command and take its value after an equals sign.
  const ToolRun csv = Z({"scan", "--from", "3", "--to", "17", "--format=csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "station,tags\n3,6\n17,3\n");

  const ToolRun table = Z({"scan", "--from", "2", "--to", "18"});
  EXPECT_EQ(table.out, "station  tags\n3        6\n17       3\n");

  // Silent addresses are what a scan looks for, not failures.
  const ToolRun none = Z({"--format", "csv", "scan", "--from", "4", "--to", "6"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "station,tags\n");

  // A station that answers the ping but not the configuration query.
  sim.SetFaults(17, {.bad_data_sum = true});
  // Station 17 was found, so it keeps its row, with the tag count left empty, and the run as a
  // whole fails with 1.
  const ToolRun half = Z({"--format", "csv", "scan", "--from", "3", "--to", "17"});
  EXPECT_EQ(half.status, 1);
  EXPECT_EQ(half.out, "station,tags\n3,6\n17,\n");
  EXPECT_EQ(half.err,
            "zentrik: station 17 answers but sends no configuration (library "
            "error 16: wrong data checksum in the reply)\n");
}

// Ctrl-C during a scan: the stations found so far, and exit status 130.
TEST_F(ToolTest, InterruptedScanPrintsWhatItFound) {
  // Silent addresses take a reply time-out each: 255 of them take long.
  const auto start = std::chrono::steady_clock::now();
  // Three seconds have to be enough to get past station 17 and too few to reach 255.
  // --preserve-status hands on the tool's own exit status.
  const ToolRun r = RunProgram(
      "/usr/bin/timeout",
      {"--preserve-status", "-s", "INT", "3", ZENTRIK_TOOL, "--device", sim.SlavePath(),
       "--project", project, "--format", "csv", "scan", "--to", "255"},
      dir);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "station,tags\n3,6\n17,3\n");
  // How far the scan came depends on timing, so any address is accepted.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("zentrik: scan interrupted after address \\d+ of 1\\.\\.255\n")))
      << r.err;
}

TEST_F(ToolTest, ImportCreatesTheProjectAndListShowsIt) {
  const ToolRun imp = Z({"--format", "csv", "import", "3", "17"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  EXPECT_EQ(imp.out, "station,group,tags\n3,0,6\n17,1,3\n");
  EXPECT_TRUE(std::filesystem::exists(project + "/Sorvik.con"));

  const ToolRun list = Z({"--format", "csv", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The pump's fifth name went in as Windows-1251 bytes and is expected here as UTF-8. The last
  // field is empty because nothing is queued.
  EXPECT_EQ(list.out,
            "index,group,station,name,type,polled,queued\n"
            "0,0,3,Pump_On,Boolean,true,\n"
            "1,0,3,Level,Integer,true,\n"
            "2,0,3,Runtime,Timer,true,\n"
            "3,0,3,Temperature,Float,true,\n"
            "4,0,3,Давление,Integer,true,\n"
            "5,0,3,Level_Setpoint_A,Float,true,\n"
            "6,1,17,Level,Integer,true,\n"
            "7,1,17,Speed,Float,true,\n"
            "8,1,17,Counter,Integer,true,\n");

  // The table aligns by characters, not bytes, so the Cyrillic name's
  // column ends where the others do.
  const ToolRun table = Z({"list"});
  const auto lines = Lines(table.out);
  // The header and nine tags; fatal, because fixed lines are looked at next.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0],
            "index  group  station  name              type     polled  queued");
  // Level_Setpoint_A sets the column to 16 characters. Давление has 8 characters but 16 bytes in
  // UTF-8, so padding by bytes would add nothing to it and shift the rest of the row 8 places
  // left.
  EXPECT_EQ(lines[5],
            "4      0      3        Давление          Integer  true    -");

  const ToolRun json = Z({"--format", "json", "list"});
  EXPECT_EQ(Lines(json.out)[0],
            "{\"index\":0,\"group\":0,\"station\":3,\"name\":\"Pump_On\","
            "\"type\":\"Boolean\",\"polled\":true,\"queued\":null}");
}

TEST_F(ToolTest, ImportOfASilentStationFailsButSavesTheOthers) {
  const ToolRun r = Z({"--format", "csv", "import", "3", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "station,group,tags\n3,0,6\n");
  EXPECT_EQ(r.err, "zentrik: station 5: no configuration (library error 15: no configuration "
            "reply)\n");
  const ToolRun list = Z({"--format", "csv", "list"});
  // The header and the six tags of station 3: the silent station 5 left no group behind.
  EXPECT_EQ(Lines(list.out).size(), 7u);

  // A second import extends the project.
  const ToolRun more = Z({"import", "17"});
  EXPECT_EQ(more.status, 0) << more.err;
  EXPECT_EQ(Lines(Z({"--format", "csv", "list"}).out).size(), 10u);
}

TEST_F(ToolProjectTest, ReadShowsEveryTypeInItsForm) {
  const ToolRun r = Z({"--format", "csv", "read"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The times are replaced before the split, so whole rows can be compared.
  const auto lines = Lines(NoTime(r.out));
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[0], "index,station,name,type,value,good,time");
  EXPECT_EQ(lines[1], "0,3,Pump_On,Boolean,true,true,T");
  // The station holds 0xFB2E; the tool has to extend the sign from 16 bits.
  EXPECT_EQ(lines[2], "1,3,Level,Integer,-1234,true,T");
  EXPECT_EQ(lines[3], "2,3,Runtime,Timer,-5,true,T");
  EXPECT_EQ(lines[4], "3,3,Temperature,Float,21.5,true,T");
  EXPECT_EQ(lines[5], "4,3,Давление,Integer,7,true,T");
  EXPECT_EQ(lines[6], "5,3,Level_Setpoint_A,Float,1e-07,true,T");
  EXPECT_EQ(lines[7], "6,17,Level,Integer,55,true,T");
  // The nearest float to 0.1 is printed as 0.1, not with the digits a conversion to double would
  // bring out.
  EXPECT_EQ(lines[8], "7,17,Speed,Float,0.1,true,T");
  // Counter ramps, so only the part before its value is fixed.
  EXPECT_TRUE(lines[9].starts_with("8,17,Counter,Integer,")) << lines[9];
}

TEST_F(ToolProjectTest, ReadNamesTagsByIndexNameOrStation) {
  const ToolRun r =
      Z({"--format", "json", "read", "0", "Temperature", "17:Level", "Давление"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows follow the arguments, 0, 3, 6, 4, and not the tag numbers. Temperature is unique and
  // needs no station, while Level is found by its station's address in front.
  EXPECT_EQ(NoTime(r.out),
            "{\"index\":0,\"station\":3,\"name\":\"Pump_On\",\"type\":\"Boolean\","
            "\"value\":true,\"good\":true,\"time\":\"T\"}\n"
            "{\"index\":3,\"station\":3,\"name\":\"Temperature\",\"type\":\"Float\","
            "\"value\":21.5,\"good\":true,\"time\":\"T\"}\n"
            "{\"index\":6,\"station\":17,\"name\":\"Level\",\"type\":\"Integer\","
            "\"value\":55,\"good\":true,\"time\":\"T\"}\n"
            "{\"index\":4,\"station\":3,\"name\":\"Давление\",\"type\":\"Integer\","
            "\"value\":7,\"good\":true,\"time\":\"T\"}\n");
  // Only the tags asked for went over the line.
  for (const auto &e : sim.Log())
    EXPECT_EQ(e.request[5], 0xC1) << "nothing but reads";

  const ToolRun table = Z({"read", "3:Level"});
  const auto lines = Lines(NoTime(table.out));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "index  station  name   type     value  good  time");
  EXPECT_EQ(lines[1], "1      3        Level  Integer  -1234  true  T");
}

TEST_F(ToolProjectTest, ReadOfASilentStationIsNotGood) {
  sim.SetFaults(17, {.silent = true});
  const ToolRun r = Z({"--format", "json", "read", "0", "Speed"});
  // One bad tag is enough for status 1, although tag 0 was read well and is still printed.
  EXPECT_EQ(r.status, 1);
  const auto lines = Lines(NoTime(r.out));
  ASSERT_EQ(lines.size(), 2u);
  // A value that could not be read is null in JSON, an empty field in CSV and a dash in the table,
  // so it cannot be taken for a zero.
  EXPECT_EQ(lines[1],
            "{\"index\":7,\"station\":17,\"name\":\"Speed\",\"type\":\"Float\","
            "\"value\":null,\"good\":false,\"time\":\"T\"}");
  const ToolRun csv = Z({"--format", "csv", "read", "Speed"});
  EXPECT_EQ(Lines(NoTime(csv.out))[1], "7,17,Speed,Float,,false,T");
  const ToolRun table = Z({"read", "Speed"});
  EXPECT_EQ(Lines(NoTime(table.out))[1], "7      17       Speed  Float  -      false  T");
}

TEST_F(ToolProjectTest, WatchPrintsOnlyWhatChangedEachCycle) {
  // Counter ramps every 500 ms; the other two stay.
  const ToolRun r = Z({"--format", "csv", "read", "Counter", "Level_Setpoint_A",
                       "3:Level", "--watch", "--interval", "300", "--count", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "index,station,name,type,value,good,time");
  // The conditional picks one of the two variables, and the 1 is added to that one.
  int counter = 0, others = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    (lines[i].starts_with("8,17,Counter,") ? counter : others) += 1;
  // The first cycle prints every tag. The two steady ones then never appear again, so they make
  // one row each.
  EXPECT_EQ(others, 2) << r.out;
  // Five cycles 300 ms apart span 1.2 s: two ramps at least.
  EXPECT_GE(counter, 3) << r.out;
  // One row a cycle at most. The lower bound of 3 is the first print and two ramps.
  EXPECT_LE(counter, 5) << r.out;
}

TEST_F(ToolProjectTest, WatchEndsCleanlyOnCtrlC) {
  // Without --count the watch would go on for ever; SIGINT after one second ends it.
  const ToolRun r = RunProgram(
      "/usr/bin/timeout",
      {"--preserve-status", "-s", "INT", "1", ZENTRIK_TOOL, "--device",
       sim.SlavePath(), "--project", project, "--format", "json", "read",
       "Speed", "--watch"},
      dir);
  // Ctrl-C is the normal way to end a watch, so the status is 0, where an interrupted scan gives
  // 130.
  EXPECT_EQ(r.status, 0) << r.err;
  // Speed does not change, so one second of polling prints a single line.
  EXPECT_EQ(NoTime(r.out),
            "{\"index\":7,\"station\":17,\"name\":\"Speed\",\"type\":"
            "\"Float\",\"value\":0.1,\"good\":true,\"time\":\"T\"}\n");
}

TEST_F(ToolProjectTest, WriteSendsEachTypeAndWaitsForTheAcknowledgements) {
  const ToolRun r = Z({"--format", "csv", "write", "Pump_On=false", "1=-32768",
                       "Runtime=-2147483648", "Speed=0.25", "Давление=32767"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows keep the order of the arguments. Tag 1 was named by its number because Level alone
  // would be ambiguous.
  EXPECT_EQ(r.out,
            "index,station,name,type,value,acknowledged\n"
            "0,3,Pump_On,Boolean,false,true\n"
            "1,3,Level,Integer,-32768,true\n"
            "2,3,Runtime,Timer,-2147483648,true\n"
            "7,17,Speed,Float,0.25,true\n"
            "4,3,Давление,Integer,32767,true\n");
  EXPECT_EQ(sim.Peek(3, 0x0100, 1), 0u);
  // Peek gives the raw bytes as an unsigned number: the lowest Integer, -32768, is 0x8000 and the
  // lowest Timer 0x80000000.
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0x8000u);
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), 0x80000000u);
  EXPECT_EQ(sim.Peek(17, 0x0202, 4), Bits(0.25f));
  EXPECT_EQ(sim.Peek(3, 0x010C, 2), 32767u);

  const ToolRun back = Z({"--format", "csv", "read", "Speed"});
  EXPECT_EQ(Lines(NoTime(back.out))[1], "7,17,Speed,Float,0.25,true,T");

  // As a Russian-speaking engineer types them.
  const ToolRun ru = Z({"--format", "csv", "write", "Pump_On=Да", "1=1 500",
                        "Speed=21,5"});
  ASSERT_EQ(ru.status, 0) << ru.err;
  EXPECT_EQ(sim.Peek(3, 0x0100, 1), 1u);
  // A blank is taken as a thousands separator, but only in front of a group of three digits: "1 5"
  // is among the refused arguments further down.
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1500u);
  EXPECT_EQ(sim.Peek(17, 0x0202, 4), Bits(21.5f));
}

TEST_F(ToolProjectTest, WriteToAStationThatNeverAcknowledgesFails) {
  // Station 3 goes on answering, so the run shows that one dead station does not keep the other's
  // write from being acknowledged.
  sim.SetFaults(17, {.silent = true});
  const auto start = std::chrono::steady_clock::now();
  const ToolRun r = Z({"--format", "csv", "write", "Speed=2", "Pump_On=false",
                       "--timeout", "3000"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "index,station,name,type,value,acknowledged\n"
            "7,17,Speed,Float,2,false\n"
            "0,3,Pump_On,Boolean,false,true\n");
  EXPECT_EQ(r.err, "zentrik: not acknowledged within 3000 ms: 17:Speed\n");
  // The tool keeps trying for the whole time-out before it gives up. The upper bound only catches
  // a hang.
  EXPECT_GE(took, std::chrono::milliseconds(3000));
  EXPECT_LT(took, std::chrono::seconds(20));
  // Each comparison adds 0 or 1. Byte 5 is the command, C3 for a write.
  size_t writes = 0;
  for (const auto &e : sim.Log())
    writes += e.request[5] == 0xC3 && e.station == 17;
  // Once its first attempt went unanswered, the station is asked again
  // only when no late reply of it can come any more (1.3 s on).
  EXPECT_GE(writes, 2u) << "the write was tried until the time-out";
}

// Bad arguments: one line naming the argument, the usage, exit 2, and
// nothing on the line.
TEST_F(ToolProjectTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // The message is compared in full, so a case pins the wording as well as the refusal. The
  // numbers lie just outside the limits where that is the point: 256 for an address, 2147483648
  // for a Timer, tag 9 in a project with tags 0 to 8. "Speed=1" with "7=2" names one tag in two
  // ways, since tag 7 is Speed.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--bogus", "list"}, "unknown option --bogus"},
      {{"--baud", "4800", "scan"},
       "--baud: '4800' is not one of 9600, 19200, 38400, 57600, 115200"},
      {{"--baud", "fast", "scan"},
       "--baud: 'fast' is not one of 9600, 19200, 38400, 57600, 115200"},
      {{"--port", "3", "scan"}, "--port: 3 is out of range (1..2)"},
      {{"--format", "xml", "list"}, "--format: 'xml' is not table, csv or json"},
      {{"scan", "--from", "10", "--to", "5"}, "--from 10 is above --to 5"},
      {{"scan", "--to", "256"}, "--to: 256 is out of range (1..255)"},
      {{"scan", "--to"}, "--to needs a value"},
      {{"scan", "7"}, "unexpected '7'"},
      {{"list", "--watch"}, "unknown option --watch"},
      {{"import"}, "no station address"},
      {{"import", "0"}, "station address: 0 is out of range (1..255)"},
      {{"import", "5", "5"}, "station 5 given twice"},
      {{"import", "17"}, "station 17 is already in the project (group 1)"},
      {{"read", "Nope"}, "unknown tag 'Nope'"},
      {{"read", "9"}, "unknown tag '9': the project has 9 tags"},
      {{"read", "Level"},
       "tag 'Level' is ambiguous: 1 (3:Level), 6 (17:Level)"},
      {{"read", "5:Level"}, "unknown station 5 in tag '5:Level'"},
      {{"read", "17:Pump_On"}, "unknown tag '17:Pump_On'"},
      {{"read", "--count", "3"}, "--count needs --watch"},
      {{"read", "--watch", "--interval", "-1"},
       "--interval: -1 is out of range (0..86400000)"},
      {{"read", "--watch", "--count", "0"},
       "--count: 0 is out of range (1..2147483647)"},
      {{"write"}, "no TAG=VALUE"},
      {{"write", "Pump_On"}, "'Pump_On' is not TAG=VALUE"},
      {{"write", "3:Level=abc"},
       "3:Level: 'abc' is not a whole number (-32768..32767)"},
      {{"write", "3:Level=70000"},
       "3:Level: 70000 is out of range (-32768..32767)"},
      {{"write", "Runtime=2147483648"},
       "Runtime: 2147483648 is out of range (-2147483648..2147483647)"},
      {{"write", "Pump_On=maybe"},
       "Pump_On: 'maybe' is not a Boolean (True/False, Истина/Ложь, Да/Нет, 1/0, any case)"},
      {{"write", "Speed=1e39"},
       "Speed: '1e39' is out of the range of a Float (-3.4e38..3.4e38)"},
      {{"write", "Speed=nan"},
       "Speed: 'nan' is not a number (e.g. 21.5, 21,5 or 1 500,25)"},
      {{"write", "Speed=12abc"},
       "Speed: '12abc' is not a number (e.g. 21.5, 21,5 or 1 500,25)"},
      {{"write", "Speed="},
       "Speed: '' is not a number (e.g. 21.5, 21,5 or 1 500,25)"},
      {{"write", "3:Level=1 5"},
       "3:Level: '1 5' is not a whole number (-32768..32767)"},
      {{"write", "Speed=1", "7=2"}, "tag '7' given twice"},
      {{"write", "Speed=1", "--timeout", "soon"},
       "--timeout: 'soon' is not a number (0..86400000)"},
      {{"write", "Nope=1"}, "unknown tag 'Nope'"},
  };
  for (const auto &c : cases) {
    const ToolRun r = Z(c.args);
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, 2) << what;
    const auto err = Lines(r.err);
    // Fatal, because the first two lines are read next.
    ASSERT_GE(err.size(), 2u) << what << r.err;
    EXPECT_EQ(err[0], "zentrik: " + c.message) << what;
    EXPECT_TRUE(err[1].starts_with("usage: zentrik")) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
  }
  // This covers the commands that also hold a good assignment, such as Speed=1 before the bad
  // --timeout: the arguments are checked as a whole before the first write goes out.
  EXPECT_TRUE(sim.Log().empty()) << sim.Log().size() << " requests sent";

  // dir exists, but the project lies one level deeper in dir/plant. The folder dir/none below does
  // not exist at all, which gives another message; its end is the system's text and is not
  // compared.
  const ToolRun noproject = Bare({"--project", dir, "list"});
  EXPECT_EQ(noproject.status, 2);
  EXPECT_EQ(Lines(noproject.err)[0],
            "zentrik: no project: '" + dir + "' holds no Sorvik.con");
  const ToolRun nofolder = Bare({"--project", dir + "/none", "read"});
  EXPECT_EQ(nofolder.status, 2);
  EXPECT_TRUE(Lines(nofolder.err)[0].starts_with(
      "zentrik: --project: cannot use folder '" + dir + "/none': "))
      << nofolder.err;
}

TEST_F(ToolProjectTest, APortThatCannotBeOpenedIsStatus3) {
  // The second --device replaces the simulator's. --port only chooses the name COM2 in the
  // message, and 9600 is the rate used when neither the import nor this command names one.
  const ToolRun r = Z({"--device", dir + "/no-tty", "--port", "2", "read"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "zentrik: cannot open COM2 (" + dir +
                       "/no-tty) at 9600 baud: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

// The system's reason, and what usually helps: the port held by another
// program, a device the user may not open.
TEST_F(ToolProjectTest, APortThatCannotBeOpenedSaysWhy) {
  const int holder = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  // The lock belongs to this open descriptor, so the tool's own open of the same device runs into
  // it. The descriptor has to stay open until the tool has ended, since closing it drops the lock.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const ToolRun busy = Z({"read"});
  close(holder);
  EXPECT_EQ(busy.status, 3);
  EXPECT_EQ(busy.err, "zentrik: cannot open COM1 (" + sim.SlavePath() +
                          ") at 9600 baud: Device or resource busy; is "
                          "another program using it?\n");

  // A plain file stands in for the device: with mode 0 its opening is refused before it matters
  // that it is no terminal.
  const std::string locked = tmp.File("ttyUSB0");
  std::ofstream(locked).put('x');
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // mkdtemp makes the directory for its owner alone. Another user has to be able to enter it, or
  // the tool could not be started from there.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // The tool's path comes first because, for root, the whole list is handed to env as a command
  // line. In the other case it is the program itself and is taken off again below.
  std::vector<std::string> args = {ZENTRIK_TOOL, "--project", tmp.File("none"),
                                   "--device", locked, "scan", "--to", "1"};
  // Root may open anything: the tool then runs as nobody, from copies of
  // it and the library that nobody can reach wherever the build tree is.
  if (geteuid() == 0) {
    namespace fs = std::filesystem;
    const fs::path tool(ZENTRIK_TOOL);
    fs::copy_file(tool, tmp.File("zentrik"));
    // The library is copied next to the tool and found there through LD_LIBRARY_PATH, which env
    // sets after setpriv has changed the user.
    fs::copy_file(tool.parent_path() / "libZentrik.so.1", tmp.File("libZentrik.so.1"));
    args[0] = tmp.File("zentrik");
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                               "/usr/bin/env", "LD_LIBRARY_PATH=" + tmp.path()});
  }
  const std::string program = geteuid() == 0 ? "/usr/bin/setpriv" : ZENTRIK_TOOL;
  if (geteuid() != 0) args.erase(args.begin());
  // The output files are opened before setpriv starts, still as the test's own user, so the change
  // of user does not get in the way of capturing.
  const ToolRun denied = RunProgram(program, args, dir);
  // An error that begins with setpriv's own name means the tool was never started, so there is
  // nothing to judge.
  if (denied.err.starts_with("setpriv:"))
    GTEST_SKIP() << "cannot run as nobody here: " << denied.err;
  EXPECT_EQ(denied.status, 3);
  EXPECT_EQ(denied.err, "zentrik: cannot open COM1 (" + locked +
                            ") at 9600 baud: Permission denied; is the user "
                            "in the dialout group?\n");
}

// The serial ioctls a run makes, as strace sees them: low latency asked of
// the driver on opening (a pty has no serial flags, so nothing is set),
// and on closing the line settings found and shared use given back.
TEST_F(ToolTest, OpeningAsksForLowLatencyAndClosingGivesThePortBack) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const std::string log = tmp.File("ioctl.log");
  // The leak checker of a sanitizer build cannot work under ptrace.
  const char *asan = getenv("ASAN_OPTIONS");
  // Options already set are kept in front and joined with a colon: "a=1" becomes
  // "a=1:detect_leaks=0". The child inherits the variable from this process.
  setenv("ASAN_OPTIONS",
         ((asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0")
             .c_str(),
         1);
  // With -o the trace goes to its own file and does not mix with the tool's stderr.
  const ToolRun r = RunProgram(
      "/usr/bin/strace", {"-e", "trace=ioctl", "-o", log, ZENTRIK_TOOL,
                          "--device", sim.SlavePath(), "scan", "--from", "3",
                          "--to", "3"},
      dir);
  std::ifstream in(log);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);)
    if (line.find("ioctl(") != std::string::npos) calls.push_back(line);
  // Where tracing is forbidden the log has no calls, and the checks below would fail for a reason
  // that is not the tool's.
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "station  tags\n3        6\n");
  // The index of the first call that holds the text, or -1; comparing indexes compares the order
  // of the calls.
  auto at = [&](const std::string &what) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].find(what) != std::string::npos) return int(i);
    return -1;
  };
  // The same from the end. The index is unsigned, so it is tested before it is lowered and stops
  // at 0 without wrapping.
  auto last = [&](const std::string &what) {
    for (size_t i = calls.size(); i-- > 0;)
      if (calls[i].find(what) != std::string::npos) return int(i);
    return -1;
  };
  // TCSETS is looked up from the end, so earlier uses of it while the port was being set up do not
  // matter.
  const int excl = at("TIOCEXCL"), ask = at("TIOCGSERIAL"),
            release = at("TIOCNXCL"), restore = last("TCSETS");
  ASSERT_GE(excl, 0);
  // Fatal, because ask is used as an index next; being above excl it cannot be -1.
  ASSERT_GT(ask, excl) << "asked once the port is its own";
  // A pty answers ENOTTY to the question for serial flags, and the tool must carry on without
  // them.
  EXPECT_NE(calls[ask].find("ENOTTY"), std::string::npos) << calls[ask];
  EXPECT_EQ(at("TIOCSSERIAL"), -1) << "nothing to set on a pty";
  ASSERT_GT(release, ask);
  ASSERT_GT(restore, ask);
  // The settings go back while the port is still exclusive. The other way round, another program
  // could open it in between and find the tool's settings.
  EXPECT_LT(restore, release);
  EXPECT_EQ(release, int(calls.size()) - 1) << "the last call on the port";
}

// On a port whose driver has serial flags (a shim stands in for a USB
// adapter's driver) low latency is set on opening and the flags found are
// set again on closing.
TEST_F(ToolTest, LowLatencyIsSetAndGivenBack) {
  const std::string log = tmp.File("flags.log");
  // RunProgram passes on this process's environment, so the shim and its log are set here and
  // reach the tool through it.
  setenv("ZENTRIK_SHIM_LOG", log.c_str(), 1);
  setenv("LD_PRELOAD", SERIAL_FLAGS_SHIM, 1);
  // A sanitizer build's runtime need not come first for this test.
  const char *asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         ((asan != nullptr ? std::string(asan) + ":" : "") +
          "verify_asan_link_order=0")
             .c_str(),
         1);
  const ToolRun r = Z({"scan", "--from", "3", "--to", "3"});
  // Taken out as soon as the run is over, so that children started later do not load the shim.
  unsetenv("LD_PRELOAD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "station  tags\n3        6\n");
  // The log has one line a call, with the flags in hex. Opening reads 40 and sets 40 | 2000 =
  // 2040; closing reads 2040 and sets 40, so the flag found is kept throughout.
  std::ifstream in(log);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  // ASYNC_SKIP_TEST (0x40) as found, with ASYNC_LOW_LATENCY (0x2000).
  EXPECT_EQ(calls, (std::vector<std::string>{"get 40", "set 2040", "get 2040",
                                             "set 40"}));
}

TEST_F(ToolTest, PortAndRateDefaultToTheProjects) {
  // The import stores the port and the rate in the project; the read below names neither and has
  // to take both from there.
  const ToolRun imp = Z({"--port", "2", "--baud", "57600", "import", "3"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  // --device names the device of the project's port; the message tells
  // which port and rate were tried.
  const ToolRun r = Z({"--device", dir + "/no-tty", "read"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "zentrik: cannot open COM2 (" + dir +
                       "/no-tty) at 57600 baud: No such file or directory\n");
  const ToolRun over = Z({"--device", dir + "/no-tty", "--port", "1",
                          "--baud", "19200", "list", "--format", "csv"});
  // The device does not exist, so a list that tried to open it would end with 3.
  EXPECT_EQ(over.status, 0) << "list opens no port";
}

TEST_F(ToolTest, ScanShowsProgressOnlyOnATerminal) {
  // A second pty, apart from the simulator's: the tool gets the slave side as its stderr and takes
  // it for a terminal, and the test reads the other side.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Nobody reads the master while the tool runs, so the progress text has to fit the terminal's
  // buffer; three addresses keep it short. The time limit is spelled out because the descriptor
  // follows it.
  const ToolRun r = RunProgram(
      ZENTRIK_TOOL,
      {"--device", sim.SlavePath(), "scan", "--from", "2", "--to", "4"}, dir,
      60000, slave);
  close(slave);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "station  tags\n3        6\n");
  // Without this the read loop could wait for more once the buffer is empty; now read returns -1
  // and the loop ends.
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
  close(master);
  // The count is of stations found before the address named: address 2 is silent, so 0 at address
  // 3, and station 3 makes it 1 at address 4.
  EXPECT_NE(seen.find("scanning 3 of 2..4, 0 found"), std::string::npos) << seen;
  EXPECT_NE(seen.find("scanning 4 of 2..4, 1 found"), std::string::npos) << seen;
  // A carriage return and the sequence that erases to the end of the line.
  EXPECT_TRUE(seen.ends_with("\r\033[K")) << "the line is cleared at the end";
}

TEST_F(ToolTest, NamesAreQuotedForEachFormat) {
  // One name with quotes and a comma, one with a control character. Station 9 is the only one
  // imported, so its tags are 0 and 1.
  sim.AddStation({9,
                  {{"say \"hi\", x", Type::Integer, 0x100, 1},
                   {"bell\x07", Type::Integer, 0x102, 2}}});
  ASSERT_EQ(Z({"import", "9"}).status, 0);
  EXPECT_EQ(Z({"--format", "csv", "list"}).out,
            "index,group,station,name,type,polled,queued\n"
            "0,0,9,\"say \"\"hi\"\", x\",Integer,true,\n"
            "1,0,9,bell\\x07,Integer,true,\n");
  const auto json = Lines(Z({"--format", "json", "list"}).out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_NE(json[0].find(R"("name":"say \"hi\", x")"), std::string::npos) << json[0];
  EXPECT_NE(json[1].find(R"("name":"bell\u0007")"), std::string::npos) << json[1];
}

TEST_F(ToolTest, ADamagedProjectFailsWithOneLine) {
  std::filesystem::create_directory(project);
  { std::ofstream(project + "/Sorvik.con") << "short"; }
  // The stream above is closed by now, so the file on disk holds its five bytes.
  const ToolRun r = Z({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zentrik: Sorvik.con in '" + project +
                       "' is damaged (short or out of bounds)\n");
  // The import must refuse as well and not build on the damaged file.
  EXPECT_EQ(Z({"import", "3"}).status, 1) << "nor extended";
}

TEST_F(ToolTest, HelpAndVersion) {
  // Neither a device nor a project is given: help and version need none.
  const ToolRun help = Bare({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: zentrik [--device PATH]")) << help.out;
  for (const char *c : {"scan", "import", "list", "read", "write"}) {
    const ToolRun r = Bare({c, "--help"});
    EXPECT_EQ(r.status, 0) << c;
    EXPECT_TRUE(r.out.starts_with(std::string("usage: zentrik [OPTIONS] ") + c))
        << r.out;
    // More than the usage line itself, so each command explains something.
    EXPECT_GT(Lines(r.out).size(), 2u) << c;
  }
  const ToolRun version = Bare({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the major number is compared, so a new minor version does not break the test.
  EXPECT_TRUE(version.out.starts_with("zentrik 1.")) << version.out;
}

}  // namespace
