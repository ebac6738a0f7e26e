// zentrik stats and trace against faults injected in the simulator: the
// counts and the exchanges shown are the ones that went over the line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <regex>

#include "sim/simulator.h"
#include "tool_run.h"
#include "temp_dir.h"

namespace {

using zsim::Type;

// Gives uppercase pairs parted by single spaces, so bytes C1 and 05 become "C1 05", and gives an
// empty text for no bytes. The trace test compares this text for equality with the tool's request
// and reply fields, so case and spacing matter.
std::string Hex(const std::vector<uint8_t> &b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// The fields of one JSON line: numbers, texts and null as their text.
std::map<std::string, std::string> Fields(const std::string &line) {
  // Group 1 is the key, group 2 the whole value and group 3 the inside of a quoted value.
  // {"station":3,"verdict":"good"} yields station as 3 and verdict as good. An empty quoted value
  // still matches group 3, so it is stored as empty text and not as two quote marks. Escaped
  // quotes are not understood. The regex is static because the iterators refer to it while they
  // run.
  static const std::regex field(R"re("(\w+)":("([^"]*)"|[^,}]*))re");
  std::map<std::string, std::string> m;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), field);
       it != std::sregex_iterator(); ++it)
    m[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
  return m;
}

// The order matters: the CSV header expected below is "station" followed by these names in turn.
// The JSON check looks for their presence alone.
const char *const kCounters[] = {
    "requests_sent",      "good_replies",
    "no_reply",           "short_replies",
    "bad_preamble",       "bad_header_checksum",
    "bad_data_checksum",  "wrong_reply_code",
    "wrong_length",       "reply_from_another_station",
    "retried_attempts",   "last_round_trip_us",
    "mean_round_trip_us", "bytes_sent",
    "bytes_received",     "port_lost",
    "port_reopened"};

// Stations 3 and 17 imported into a project; the log cleared.
class LineToolTest : public ::testing::Test {
 protected:
  // The simulator must be running before SetUp, because the import there already talks to it
  // through SlavePath.
  LineToolTest() : sim({.baud = 0, .turnaround_us = 2000}) {
    dir = tmp.path();
    sim.AddStation({3,
                    {{"Pump_On", Type::Boolean, 0x0100, 1},
                     {"Level", Type::Integer, 0x0102, 1234}}});
    sim.AddStation({17, {{"Speed", Type::Integer, 0x0200, 55}}});
    sim.Start();
  }

  // Imports while no faults are set, then clears the log, so that entry 0 of the log is the first
  // exchange of the test's own command.
  void SetUp() override {
    const ToolRun r = Z({"import", "3", "17"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim.ClearLog();
  }

  // Puts the device and project options ahead of the command. Each call names the same project,
  // which is how later commands find the stations that SetUp imported.
  ToolRun Z(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--device", sim.SlavePath(), "--project", dir + "/plant"});
    return RunProgram(ZENTRIK_TOOL, args, dir);
  }

  // The exchanges the simulator saw with one station.
  std::vector<zsim::Exchange> LogOf(uint8_t station) const {
    std::vector<zsim::Exchange> out;
    for (const zsim::Exchange &x : sim.Log())
      if (x.station == station) out.push_back(x);
    return out;
  }

  zsim::Simulator sim;
  TempDir tmp;
  std::string dir;
};

TEST_F(LineToolTest, StatsCountWhatWasInjected) {
  // One damaged reply from station 3 forces one retry, while station 17 stays silent until its
  // faults are cleared further down.
  sim.SetFaults(3, {.bad_data_sum = true, .count = 1});
  sim.SetFaults(17, {.silent = true});
  const ToolRun r = Z({"--format", "json", "stats", "--duration", "2"});
  EXPECT_EQ(r.status, 1) << "station 17 never answered; " << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  std::map<std::string, std::string> three = Fields(lines[0]);
  std::map<std::string, std::string> seventeen = Fields(lines[1]);
  EXPECT_EQ(three["station"], "3");
  EXPECT_EQ(seventeen["station"], "17");
  for (const char *name : kCounters) {
    EXPECT_TRUE(three.count(name)) << name;
    EXPECT_TRUE(seventeen.count(name)) << name;
  }
  // Takes the map by non-const reference because operator[] may insert. A missing counter or the
  // text null makes stoull throw, which fails the test.
  const auto n = [](std::map<std::string, std::string> &m, const char *k) {
    return std::stoull(m[k]);
  };
  // The poll thread may make one more attempt after the counters were read.
  const auto log3 = LogOf(3), log17 = LogOf(17);
  const uint64_t sent3 = n(three, "requests_sent");
  const uint64_t sent17 = n(seventeen, "requests_sent");
  // Three is the damaged attempt, its retry and at least one request more.
  EXPECT_GE(sent3, 3u);
  EXPECT_GE(sent17, 2u);
  EXPECT_LE(sent3, log3.size());
  EXPECT_LE(sent17, log17.size());
  // The allowance of one is for both stations together, not one each. The arithmetic is unsigned,
  // so a tool that counted more than the line carried would wrap to a huge number and fail here
  // too.
  EXPECT_LE(log3.size() + log17.size() - sent3 - sent17, 1u);

  EXPECT_EQ(n(three, "bad_data_checksum"), 1u);
  EXPECT_EQ(n(three, "retried_attempts"), 1u);
  // Just the first reply was damaged: with 40 requests sent, 39 replies must be good.
  EXPECT_EQ(n(three, "good_replies"), sent3 - 1);
  // Holds because the requests to station 3 are expected to have one and the same length.
  EXPECT_EQ(n(three, "bytes_sent"), sent3 * log3[0].request.size());
  EXPECT_GT(n(three, "mean_round_trip_us"), 0u);
  EXPECT_EQ(n(seventeen, "no_reply"), sent17);
  EXPECT_EQ(n(seventeen, "good_replies"), 0u);
  EXPECT_EQ(n(seventeen, "bytes_received"), 0u);
  EXPECT_EQ(n(seventeen, "mean_round_trip_us"), 0u);
  // These must be zero for both stations. Counters such as bad_data_checksum and no_reply are left
  // out because the injected faults raise them.
  for (const char *zero :
       {"short_replies", "bad_preamble", "bad_header_checksum",
        "wrong_reply_code", "wrong_length", "reply_from_another_station",
        "port_lost", "port_reopened"}) {
    EXPECT_EQ(three[zero], "0") << zero;
    EXPECT_EQ(seventeen[zero], "0") << zero;
  }

  // The single fault of station 3 is used up by now, so with station 17 answering again the exit
  // status must be 0.
  sim.SetFaults(17, {});
  const ToolRun csv = Z({"--format", "csv", "stats", "--duration", "1"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const auto rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  std::string header = "station";
  for (const char *name : kCounters) header += std::string(",") + name;
  EXPECT_EQ(rows[0], header);
  EXPECT_TRUE(rows[2].starts_with("17,")) << rows[2];

  // The table fits 100 columns; --all shows every counter.
  sim.SetFaults(3, {.bad_data_sum = true, .count = 1});
  const ToolRun table = Z({"stats", "--duration", "1"});
  EXPECT_EQ(table.status, 0) << table.err;
  const auto shown = Lines(table.out);
  ASSERT_EQ(shown.size(), 3u) << table.out;
  EXPECT_TRUE(std::regex_match(
      shown[0], std::regex("^station  requests_sent  good_replies  no_reply  bad_replies  "
                           "retried_attempts  mean_round_trip_us *$")))
      << shown[0];
  // After the two running totals come no_reply 0, bad_replies 1 and retried_attempts 1, from the
  // one fault set again just above.
  EXPECT_TRUE(std::regex_search(shown[1], std::regex(R"(^3 +\d+ +\d+ +0 +1 +1 +\d+ *$)")))
      << shown[1];
  for (const std::string &line : shown) EXPECT_LE(line.size(), 100u) << line;
  const ToolRun wide = Z({"stats", "--duration", "1", "--all"});
  const auto all = Lines(wide.out);
  ASSERT_EQ(all.size(), 3u) << wide.out;
  EXPECT_TRUE(all[0].ends_with("port_lost  port_reopened")) << all[0];
}

TEST_F(LineToolTest, TraceShowsEachExchangeAsItWent) {
  sim.SetFaults(3, {.bad_head_sum = true, .count = 1});
  sim.SetFaults(17, {.silent = true});
  const ToolRun r = Z({"--format", "json", "trace", "--duration", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  const auto log = sim.Log();
  // The poll thread may make one more attempt after the trace ended.
  ASSERT_GE(lines.size(), 6u);
  // An ASSERT, as the loop below indexes the log by line number and the next subtraction must not
  // wrap.
  ASSERT_LE(lines.size(), log.size());
  EXPECT_LE(log.size() - lines.size(), 1u);
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  int bad = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto f = Fields(lines[i]);
    EXPECT_TRUE(std::regex_match(f["time"], time));
    EXPECT_EQ(f["station"], std::to_string(log[i].station));
    // Reads, and the pings and queries that settle what a station owes.
    EXPECT_EQ(f["command"], Hex({log[i].request[5]}));
    EXPECT_EQ(f["request"], Hex(log[i].request));
    EXPECT_EQ(f["reply"], Hex(log[i].reply));
    // For station 3 the expected verdict follows the reported one, so this alone accepts either
    // good or bad_header_checksum. The count and the index check pin the bad one to a single
    // exchange, the first.
    const std::string want = log[i].station == 17 ? "no_reply"
                             : f["verdict"] == "bad_header_checksum"
                                 ? "bad_header_checksum"
                                 : "good";
    EXPECT_EQ(f["verdict"], want);
    if (f["verdict"] == "bad_header_checksum") {
      ++bad;
      EXPECT_EQ(i, 0u) << "the first exchange";
    }
  }
  EXPECT_EQ(bad, 1);
  // The retry that followed the damaged reply.
  EXPECT_EQ(Fields(lines[1])["verdict"], "good");
  EXPECT_EQ(Fields(lines[1])["station"], "3");

  const ToolRun csv = Z({"--format", "csv", "trace", "--duration", "1"});
  const auto rows = Lines(csv.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "time,station,command,request,reply,verdict");
  // Not anchored at the start, since the time comes first. Station 17 is still silent, but the
  // first exchange is with station 3, whose fault is spent.
  EXPECT_TRUE(std::regex_search(
      rows[1],
      std::regex(",3,C1,FF FF FF FF 99 C1[0-9A-F ]+,FF FF FF FF 99 02[0-9A-F ]+,good$")))
      << rows[1];
  const ToolRun table = Z({"trace", "--duration", "1"});
  const auto shown = Lines(table.out);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(std::regex_search(
      shown[0],
      std::regex("^time +station +command +request +reply +verdict$")));
}

// Without --duration, trace runs until Ctrl-C; stats prints what it counted.
TEST_F(LineToolTest, CtrlCEndsTraceAndStats) {
  for (const char *command : {"trace", "stats"}) {
    SCOPED_TRACE(command);
    sim.ClearLog();
    // timeout sends the interrupt after 2 seconds, and --preserve-status passes on the tool's own
    // exit status instead of 124, so 0 means the tool itself ended normally.
    const ToolRun r = RunProgram(
        "/usr/bin/timeout",
        {"--preserve-status", "-s", "INT", "2", ZENTRIK_TOOL, "--device",
         sim.SlavePath(), "--project", dir + "/plant", "--format", "csv",
         command},
        dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    // For stats this is the header and one row for each of the two stations; for trace, the header
    // and at least two exchanges.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[0].starts_with(command == std::string("trace")
                                         ? "time,station,"
                                         : "station,requests_sent,"))
        << lines[0];
  }
}

TEST_F(LineToolTest, BadDurationsAreRefused) {
  // A zero, a text that is no number, a missing value and a stray argument; each must be named in
  // the message.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"stats", "--duration", "0"}, "--duration"},
      {{"trace", "--duration", "x"}, "--duration"},
      {{"stats", "--duration"}, "--duration"},
      {{"trace", "now"}, "unexpected 'now'"},
  };
  for (const auto &c : cases) {
    const ToolRun r = Z(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: zentrik"), std::string::npos) << r.err;
  }
  // SetUp cleared the log, so this covers the four runs together: arguments are refused before
  // anything goes over the line.
  EXPECT_TRUE(sim.Log().empty()) << "nothing sent";
}

}  // namespace
