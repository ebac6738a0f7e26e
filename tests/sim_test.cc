// The station simulator seen from the master's end of the line: raw request
// bytes go into the pty slave, raw reply bytes come back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using zsim::Change;
using zsim::Faults;
using zsim::Type;

// Preamble, start byte, five header bytes and their sum, then the data and
// its sum when there is data.
Bytes Frame(Bytes head, const Bytes& data) {
  Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, 0x99};
  // One running sum serves both checks: it is an 8-bit total that wraps, and after the header it
  // goes on through the data without being reset. The header's own sum byte is not added in.
  // Reply(2, 5, {0x01}) has header bytes 02 00 05 01 00, so the header sum is 0x08 and the data
  // sum 0x09.
  uint8_t sum = 0;
  for (uint8_t b : head) sum += b;
  f.insert(f.end(), head.begin(), head.end());
  f.push_back(sum);
  // A frame without data ends at the header sum, 11 bytes in all. With data there is a second sum,
  // so the framing comes to 12 bytes; the "+ 12" in the expected reply lengths below is this.
  if (data.empty()) return f;
  for (uint8_t b : data) sum += b;
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(sum);
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The station is the second header byte and 0x80 the third; the length follows low byte first and
// counts the data without its sum.
Bytes Request(uint8_t cmd, uint8_t station, const Bytes& data = {}) {
  return Frame({cmd, station, 0x80, uint8_t(data.size()), uint8_t(data.size() >> 8)}, data);
}

// In a reply the station moves to the third header byte, behind a 0. The codes the tests expect
// are 4 for an acknowledgement and 2 for data.
Bytes Reply(uint8_t code, uint8_t station, const Bytes& data = {}) {
  return Frame({code, 0, station, uint8_t(data.size()), uint8_t(data.size() >> 8)}, data);
}

// Spelled out in full, these two frames do not depend on Frame(), so a mistake there cannot hide
// in both the request and the expected reply. The sum is C0 + 05 + 80 = 0x145, cut to 0x45.
const Bytes kPing5 = {0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0xC0, 0x05, 0x80, 0x00, 0x00, 0x45};
const Bytes kAck5 = {0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x04, 0x00, 0x05, 0x00, 0x00, 0x09};
const Bytes kPing9 = Request(0xC0, 9);
const Bytes kAck9 = Reply(4, 9);

// The master's end: the pty slave in raw mode.
class Port {
 public:
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Raw mode is needed
  // because the frames are binary: a cooked terminal would echo bytes, translate carriage returns
  // and act on control characters such as 0x03 or 0x11.
  explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Port() { close(fd_); }
  int fd() const { return fd_; }

  // A fatal assertion here leaves only Send(), not the test that called it; the test then fails at
  // the reply it does not get.
  void Send(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }

  // Up to n bytes; fewer only when the line stays quiet for seconds.
  Bytes Recv(size_t n) {
    Bytes out;
    // One deadline covers the whole call, so bytes trickling in do not extend it.
    auto deadline = Clock::now() + 5s;
    while (out.size() < n) {
      int left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      uint8_t buf[256];
      // Never reads past the n bytes asked for. Anything more stays in the pty and turns up at the
      // front of the next Recv(), which is how an unexpected extra reply is noticed.
      ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int fd_;
};

// Runs a simulator with two stations and holds the other end of its line. Station 5 has a tag of
// each type; station 9 has none and serves as a witness that the line is alive when station 5
// should be silent.
class SimTest : public ::testing::Test {
 protected:
  SimTest() {
    sim.AddStation({5,
                    {{"Pump_On", Type::Boolean, 0x0100, 1},
                     {"Level", Type::Integer, 0x0102, 1234},
                     {"Runtime", Type::Timer, 0x0104, 70000},
                     {"Outlet_Temp_Zone", Type::Float, 0x0108, std::bit_cast<uint32_t>(21.5f)}}});
    sim.AddStation({9, {}});
    sim.Start();
  }

  // Does not look for further bytes once reply_len have come, so a reply that is too long shows
  // only at the next exchange.
  Bytes Ask(const Bytes& request, size_t reply_len) {
    port.Send(request);
    return port.Recv(reply_len);
  }

  // A reply of `want` bytes; an empty `want` means no reply at all, which
  // shows as station 9's ack arriving first for a ping sent right after.
  void ExpectReply(const Bytes& request, const Bytes& want) {
    if (!want.empty()) {
      EXPECT_EQ(Ask(request, want.size()), want);
      return;
    }
    // Sending the ping at once avoids waiting out Recv()'s time-out for each silent case. A stray
    // reply from the first request would come ahead of the ack and spoil the comparison.
    port.Send(request);
    EXPECT_EQ(Ask(kPing9, kAck9.size()), kAck9) << "a reply came where none was due";
  }

  zsim::Simulator sim;
  // Must stay declared after sim: members are initialised in order, and the path comes from the
  // simulator. The port is therefore open before the constructor body adds the stations and starts
  // it, and is closed before the simulator is destroyed.
  Port port{sim.SlavePath()};
};

TEST_F(SimTest, PingIsAcknowledgedAndLogged) {
  EXPECT_EQ(Ask(kPing5, kAck5.size()), kAck5);
  // The log is read straight after the reply, so an exchange has to be logged by the time the
  // master can have its answer.
  auto log = sim.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].station, 5);
  EXPECT_EQ(log[0].request, kPing5);
  EXPECT_EQ(log[0].reply, kAck5);
}

TEST_F(SimTest, ConfigGivesTagCountAndDescriptorTable) {
  // Unset bytes must be zero in the reply as well, since the whole block is compared. Addresses
  // are low byte first: data[10] and data[11] together give 0x1000. The 39 bytes asked for are
  // these 27 and 12 of framing.
  Bytes data(27);
  data[1] = 0x01;   // firmware 1.0
  data[2] = 5;      // station
  data[4] = 4;      // tags
  data[11] = 0x10;  // descriptor table 0x1000
  data[13] = 0x20;  // names 0x2000
  EXPECT_EQ(Ask(Request(0xC6, 5), 39), Reply(2, 5, data));
}

// What the master does on import: descriptor, then name, then the value.
TEST_F(SimTest, DescriptorNameAndValueRoundTrip) {
  struct Tag {
    std::string name;
    uint8_t type;
    uint16_t addr;
    Bytes value;
  };
  // Values as they travel, low byte first: 1234 is 0x04D2, 70000 is 0x00011170, and 21.5 as a
  // float is 0x41AC0000.
  const Tag tags[] = {{"Pump_On", 0, 0x0100, {0x01}},
                      {"Level", 1, 0x0102, {0xD2, 0x04}},
                      {"Runtime", 2, 0x0104, {0x70, 0x11, 0x01, 0x00}},
                      {"Outlet_Temp_Zone", 3, 0x0108, {0x00, 0x00, 0xAC, 0x41}}};
  for (size_t i = 0; i < std::size(tags); ++i) {
    const Tag& t = tags[i];
    SCOPED_TRACE(t.name);
    // Descriptors are 8 bytes each, one after another in the order the tags were defined: Level,
    // the second, is at 0x1008. A read entry is the size and then the address, low byte first.
    uint16_t at = 0x1000 + 8 * i;
    Bytes desc = Ask(Request(0xC1, 5, {8, uint8_t(at), uint8_t(at >> 8)}), 20);
    ASSERT_EQ(desc.size(), 20u);
    // The data starts at offset 11, and its first two bytes point to the name. They are taken from
    // the reply itself, so the comparison below cannot vouch for them; the name read that follows
    // does.
    uint8_t name_lo = desc[11], name_hi = desc[12];
    EXPECT_EQ(
        desc,
        Reply(2, 5, {name_lo, name_hi, uint8_t(t.addr), uint8_t(t.addr >> 8), 0, 0, t.type, 0}));

    // Names are stored with their length in front, and a read entry of size 0 asks for such a
    // name. "Level" comes back as 05 and five letters.
    Bytes name = {uint8_t(t.name.size())};
    name.insert(name.end(), t.name.begin(), t.name.end());
    EXPECT_EQ(Ask(Request(0xC1, 5, {0, name_lo, name_hi}), name.size() + 12), Reply(2, 5, name));

    uint8_t width = t.value.size();
    EXPECT_EQ(Ask(Request(0xC1, 5, {width, uint8_t(t.addr), uint8_t(t.addr >> 8)}), width + 12),
              Reply(2, 5, t.value));
  }
}

TEST_F(SimTest, WrittenValuesReadBack) {
  // A write entry has the address first and then the size, the reverse of a read entry, with the
  // value's bytes after it.
  const Bytes write = Cat({
      {0x02, 0x01, 2, 0xE8, 0x03},              // 0x0102 = 1000
      {0x00, 0x01, 1, 0x00},                    // 0x0100 = 0
      {0x04, 0x01, 4, 0x40, 0xE2, 0x01, 0x00},  // 0x0104 = 123456
      {0x00, 0x03, 0, 0xDD, 0xCC, 0xBB, 0xAA},  // size 0 carries 4 bytes
      {0xFF, 0xFF, 2, 0x34, 0x12},              // wraps at 64 KiB
  });
  EXPECT_EQ(Ask(Request(0xC3, 5, write), kAck5.size()), kAck5);
  EXPECT_EQ(sim.Peek(5, 0x0102, 2), 1000u);
  EXPECT_EQ(sim.Peek(5, 0x0100, 1), 0u);
  EXPECT_EQ(sim.Peek(5, 0x0104, 4), 123456u);
  EXPECT_EQ(sim.Peek(5, 0x0300, 4), 0xAABBCCDDu);
  EXPECT_EQ(sim.Peek(5, 0xFFFF, 2), 0x1234u);

  // These go straight into the station's memory without a request, so the read below also covers
  // bytes that never came over the line.
  sim.PokeBytes(5, 0x0400, {3, 'a', 'b', 'c'});
  sim.Poke(5, 0x0500, 2, 0xBEEF);

  // One request may carry many entries. The reply holds their values in the same order with
  // nothing between them, so the master must know each size to split it: here 2 + 1 + 4 + 4 + 2 +
  // 4 + 2 = 19 bytes. The four bytes written with size 0 are read back with size 4.
  const Bytes read = Cat({{2, 0x02, 0x01},
                          {1, 0x00, 0x01},
                          {4, 0x04, 0x01},
                          {4, 0x00, 0x03},
                          {2, 0xFF, 0xFF},
                          {0, 0x00, 0x04},
                          {2, 0x00, 0x05}});
  const Bytes values = Cat({{0xE8, 0x03},
                            {0x00},
                            {0x40, 0xE2, 0x01, 0x00},
                            {0xDD, 0xCC, 0xBB, 0xAA},
                            {0x34, 0x12},
                            {3, 'a', 'b', 'c'},  // a name read
                            {0xEF, 0xBE}});
  EXPECT_EQ(Ask(Request(0xC1, 5, read), values.size() + 12), Reply(2, 5, values));
}

TEST_F(SimTest, FaultsShapeReplies) {
  const Bytes read = Request(0xC1, 5, {1, 0x00, 0x01});
  const Bytes data = Reply(2, 5, {0x01});
  const Bytes ack_pre1 = {0xFF, 0x99, 0x04, 0x00, 0x05, 0x00, 0x00, 0x09};
  const Bytes none;
  struct Case {
    const char* name;
    Faults f;
    Bytes request;
    std::vector<Bytes> replies;  // to the request sent that many times
  };
  // Faults combine and run out separately. A wrong sum is the right one plus 1, and spoiling the
  // header sum leaves the data sum correct. Cutting 2 bytes off the 13-byte data reply takes the
  // value and its sum. In the last case count ends the bad sum after one reply, while stop_after
  // goes on counting and silences the station after the second.
  const Case cases[] = {
      {"healthy ping", {}, kPing5, {kAck5}},
      {"healthy read", {}, read, {data}},
      {"silent", {.silent = true}, kPing5, {none, none}},
      {"preamble 1", {.preamble = 1}, kPing5, {ack_pre1}},
      {"preamble 5",
       {.preamble = 5},
       kPing5,
       {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x04, 0x00, 0x05, 0x00, 0x00, 0x09}}},
      {"bad head sum",
       {.bad_head_sum = true},
       kPing5,
       {{0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x04, 0x00, 0x05, 0x00, 0x00, 0x0A}}},
      {"bad data sum",
       {.bad_data_sum = true},
       read,
       {{0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x02, 0x00, 0x05, 0x01, 0x00, 0x08, 0x01, 0x0A}}},
      {"bad data sum without data", {.bad_data_sum = true}, kPing5, {kAck5}},
      {"cut", {.cut = 2}, read, {Bytes(data.begin(), data.end() - 2)}},
      {"ack for data", {.wrong_code = true}, read, {kAck5}},
      {"data for ack", {.wrong_code = true}, kPing5, {Reply(2, 5)}},
      {"stop after 1", {.stop_after = 1}, kPing5, {kAck5, none, none}},
      {"silent twice", {.silent = true, .count = 2}, kPing5, {none, none, kAck5}},
      {"short preamble once", {.preamble = 1, .count = 1}, kPing5, {ack_pre1, kAck5}},
      {"bad sum once, then 1 more",
       {.bad_head_sum = true, .stop_after = 2, .count = 1},
       read,
       {{0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x02, 0x00, 0x05, 0x01, 0x00, 0x09, 0x01, 0x09},
        data,
        none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call replaces the previous case's faults and starts their counts afresh. Only station 5
    // is affected, so the ping to station 9 inside ExpectReply() still gets its ack.
    sim.SetFaults(5, c.f);
    for (const Bytes& want : c.replies) ExpectReply(c.request, want);
  }
}

// A flipped bit lands anywhere in the reply, one per damaged byte.
TEST_F(SimTest, FlipDamagesOneBitOfOneByte) {
  const Bytes read = Request(0xC1, 5, {4, 0x08, 0x01});
  // Taken before the fault is set, as the reference each damaged reply is compared with.
  const Bytes healthy = Ask(read, 16);
  sim.SetFaults(5, {.flip = 1});
  std::set<size_t> hit;
  for (int i = 0; i < 64; ++i) {
    const Bytes got = Ask(read, healthy.size());
    ASSERT_EQ(got.size(), healthy.size());
    int bits = 0;
    for (size_t j = 0; j < got.size(); ++j) {
      // XOR leaves a 1 for each bit that differs, so the total over the reply is the number of
      // flipped bits.
      bits += std::popcount(unsigned(got[j] ^ healthy[j]));
      if (got[j] != healthy[j]) hit.insert(j);
    }
    EXPECT_EQ(bits, 1);
  }
  // The reply has 16 bytes, and 64 evenly spread flips would reach nearly all of them. Asking for
  // half leaves ample room for chance while still catching damage that keeps to a few places.
  EXPECT_GE(hit.size(), 8u) << "the damage moves about the reply";
}

// A late station misses what comes for it while it is late; a busy one
// answers it afterwards, in order. Other stations answer meanwhile.
TEST_F(SimTest, LateMissesWhatCameMeanwhileBusyAnswersItInOrder) {
  const Bytes read = Request(0xC1, 5, {1, 0x00, 0x01});
  const Bytes data = Reply(2, 5, {0x01});
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "late");
    Faults f{.count = 1};
    (busy ? f.busy_ms : f.late_ms) = 150;
    // With a count of 1 only the ping below is held back; the read after it meets a healthy
    // station.
    sim.SetFaults(5, f);
    const auto t0 = Clock::now();
    port.Send(kPing5);
    // Gives station 5 time to take the ping, yet stays well inside the 150 ms, so the read sent
    // below still arrives while its ack is pending.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Ask(kPing9, kAck9.size()), kAck9) << "station 9 answers meanwhile";
    port.Send(read);
    EXPECT_EQ(port.Recv(kAck5.size()), kAck5);
    EXPECT_GE(Clock::now() - t0, 150ms);
    if (busy) {
      EXPECT_EQ(port.Recv(data.size()), data) << "the read, answered afterwards";
    }
    // Late, the read went unheard: the next thing on the line is this ack.
    EXPECT_EQ(Ask(kPing9, kAck9.size()), kAck9);
  }
  // One of each after two rounds: the counts belong to the simulator and outlast the SetFaults()
  // call between the rounds.
  EXPECT_EQ(sim.FaultCounts()["late"], 1u);
  EXPECT_EQ(sim.FaultCounts()["busy"], 1u);
}

TEST_F(SimTest, LineInput) {
  Bytes bad_head = kPing5;
  ++bad_head.back();
  Bytes bad_data = Request(0xC1, 5, {1, 0x00, 0x01});
  ++bad_data.back();
  // Holds a lone 0xFF and a 0x99 with no 0xFF before it, neither of which may begin a frame. The
  // two 0xFF at the end belong to the real ping, whose start byte comes next.
  Bytes garbage = {0x00, 0x12, 0xFF, 0x34, 0x99, 0xFF, 0xFF};
  garbage.insert(garbage.end(), kPing5.begin() + 4, kPing5.end());
  Bytes five_ff = {0xFF};
  five_ff.insert(five_ff.end(), kPing5.begin(), kPing5.end());
  const Bytes none;
  struct Case {
    const char* name;
    Bytes sent;
    Bytes reply;
  };
  // A start byte needs just one 0xFF before it. The entries cut short have correct sums, so it is
  // their content that is refused. The last case has a correct header sum too (C1 + 05 + 80 + 01 +
  // 10 = 0x157, cut to 0x57) and announces 0x1001 bytes; a simulator that waited for them would
  // swallow the ping that follows.
  const Case cases[] = {
      {"garbage, then two 0xFF", garbage, kAck5},
      {"five 0xFF", five_ff, kAck5},
      {"one 0xFF", Bytes(kPing5.begin() + 3, kPing5.end()), kAck5},
      {"bad header sum", bad_head, none},
      {"bad data sum", bad_data, none},
      {"unknown station", Request(0xC0, 77), none},
      {"unknown command", Request(0xC2, 5), none},
      {"read entry cut short", Request(0xC1, 5, {1, 0x00}), none},
      {"write entry cut short", Request(0xC3, 5, {0x00, 0x01}), none},
      {"write value cut short", Request(0xC3, 5, {0x00, 0x01, 4, 0x01, 0x02, 0x03}), none},
      {"length beyond limit", {0xFF, 0x99, 0xC1, 0x05, 0x80, 0x01, 0x10, 0x57}, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectReply(c.sent, c.reply);
  }
  EXPECT_EQ(sim.Peek(5, 0x0100, 1), 1u) << "a rejected write was stored";
}

TEST_F(SimTest, StalledFrameIsDropped) {
  // Stops just before the header sum, so without the time limit the next ping's first 0xFF would
  // be taken for that sum.
  port.Send({0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0xC1, 0x05, 0x80, 0x03, 0x00});
  std::this_thread::sleep_for(500ms);  // ten times the inter-byte limit
  EXPECT_EQ(Ask(kPing5, kAck5.size()), kAck5);
}

TEST_F(SimTest, ScriptOverridesStations) {
  // Scripted replies queue up and each is used by one request, whichever station it names; an
  // empty one means silence. The first answers for station 77, which does not exist, and the
  // second silences a healthy station 5. With the queue empty, the stations answer again.
  sim.Script({0x01, 0x02, 0x03});
  sim.Script({});
  EXPECT_EQ(Ask(Request(0xC0, 77), 3), Bytes({0x01, 0x02, 0x03}));
  ExpectReply(kPing5, {});
  sim.Script({0xAA});
  EXPECT_EQ(Ask(Request(0xC3, 5, {0x00, 0x01, 1, 0x00}), 1), Bytes({0xAA}));
  EXPECT_EQ(sim.Peek(5, 0x0100, 1), 1u) << "the station saw a scripted request";
  EXPECT_EQ(Ask(kPing5, kAck5.size()), kAck5);
}

// A read of 20 entries of 4 bytes: a 72-byte request, a 92-byte reply.
Bytes TwentyFloatRead() {
  Bytes entries;
  // The same address 20 times over, as only the lengths matter to the timing tests.
  for (int i = 0; i < 20; ++i) entries.insert(entries.end(), {4, 0x00, 0x01});
  return Request(0xC1, 5, entries);
}

// Replies come no sooner than the turnaround and their own bytes on the
// line allow, timed from the moment the request was written, less the
// pty's delay that the simulator makes up for.
TEST_F(SimTest, PacingKeepsToTheLine) {
  struct Case {
    int baud, turnaround_us;
  };
  const Case cases[] = {{115200, 0}, {9600, 2000}, {0, 20000}};
  const Bytes request = TwentyFloatRead();
  const size_t reply_len = 80 + 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    sim.SetTiming(c.baud, c.turnaround_us);
    // Ten bits a byte on the line, in microseconds: 92 bytes take about 7,986 at 115200 baud and
    // 95,833 at 9600. A baud of 0 means no line time, leaving the turnaround alone.
    double line_us = c.baud ? reply_len * 10e6 / c.baud : 0;
    // The simulator makes up for the pty's own delay both ways by its
    // median, so a reply may land up to twice that before the line's time.
    double early_us = 2 * double(sim.PtyDelay()) / 1000;
    auto least = std::chrono::duration<double, std::micro>(line_us + c.turnaround_us - early_us);
    auto t0 = Clock::now();
    EXPECT_EQ(Ask(request, reply_len).size(), reply_len);
    // Only a lower bound is checked here, since a busy machine can delay a reply by any amount.
    EXPECT_GE(Clock::now() - t0, least);
  }
}

// A real port spends the request's wire time inside the master's write,
// so the reply must not wait for it again. At 1200 baud the request takes
// 600 ms, far beyond any scheduling delay.
TEST_F(SimTest, RequestWireTimeIsNotAddedToTheReply) {
  sim.SetTiming(1200, 0);
  const Bytes request = TwentyFloatRead();
  const size_t reply_len = 80 + 12;
  const auto reply = std::chrono::duration<double, std::micro>(reply_len * 10e6 / 1200);
  const auto wire = std::chrono::duration<double, std::micro>(request.size() * 10e6 / 1200);
  auto t0 = Clock::now();
  EXPECT_EQ(Ask(request, reply_len).size(), reply_len);
  // The reply alone takes about 767 ms, and waiting for the request again would bring it to at
  // least 1,367 ms. Anything below that shows the request's time was not added.
  EXPECT_LT(Clock::now() - t0, reply + wire);
}

TEST_F(SimTest, LiveValuesMove) {
  // Stations can be added while the simulator is running.
  sim.AddStation({6, {{"Runtime", Type::Timer, 0x0100, 0, Change::Count}}});
  const Bytes read = Request(0xC1, 6, {4, 0x00, 0x01});
  auto value = [&] {
    Bytes r = Ask(read, 16);
    // The four value bytes follow the 11 bytes of header, low byte first. A missing reply gives 0,
    // which as the second reading fails the comparison below.
    return r.size() == 16 ? uint32_t(r[11] | r[12] << 8 | r[13] << 16 | r[14] << 24) : 0;
  };
  uint32_t first = value();
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(value(), first + 50) << "a Count tag gains a unit per millisecond";
}

TEST_F(SimTest, CloseLineHangsUpThePort) {
  // Kept before the line closes, to show afterwards that the old path can no longer be opened.
  std::string path = sim.SlavePath();
  sim.CloseLine();
  pollfd p{port.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // poll() reports a hang-up even though only POLLIN was asked for.
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_LT(open(path.c_str(), O_RDWR | O_NOCTTY), 0);
}

TEST_F(SimTest, ReplugServesANewLine) {
  sim.CloseLine();
  sim.Replug();
  // The path has to be asked for again after Replug(), and the fixture's own port stays on the
  // dead line. Station 5 answers without being added anew, so stations outlive the line.
  Port again(sim.SlavePath());
  again.Send(kPing5);
  EXPECT_EQ(again.Recv(kAck5.size()), kAck5);
}

TEST(Station, DefinitionsThatDoNotFit) {
  // Tags may not overlap the descriptor table at 0x1000. The second one starts below it, but a
  // timer's 4 bytes from 0x0FFE reach 0x1001. Names end at 16 bytes, and a Boolean cannot ramp.
  const zsim::StationDef defs[] = {
      {1, {{"In_Table", Type::Integer, 0x1000, 0}}},
      {1, {{"Into_Table", Type::Timer, 0x0FFE, 0}}},
      {1, {{"Name_Of_17_Bytes_", Type::Boolean, 0x0100, 0}}},
      {1, {{"Ramping_Bool", Type::Boolean, 0x0100, 0, Change::Ramp}}},
  };
  zsim::Simulator sim;
  for (const auto& d : defs) {
    SCOPED_TRACE(d.tags[0].name);
    EXPECT_THROW(sim.AddStation(d), std::invalid_argument);
  }
}

std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the path is returned. A file of the same name is overwritten.
  std::ofstream(path) << text;
  return path;
}

TEST(LoadStations, ReadsTagLines) {
  std::string path = WriteFile("sim_test_ok.stations",
                               "# plant\n"
                               "station 0x11   # seventeen\n"
                               "\n"
                               "tag Outlet_Temp_Zone float 0x020C -1.5 sine\n"
                               "tag Count int 514 -2\n"
                               "station 3\n");
  // Numbers may be decimal or hexadecimal, for stations and tag addresses alike; comments may
  // follow on the same line, and a station may have no tags.
  auto s = zsim::LoadStations(path);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].addr, 17);
  ASSERT_EQ(s[0].tags.size(), 2u);
  const zsim::TagDef& f = s[0].tags[0];
  EXPECT_EQ(f.name, "Outlet_Temp_Zone");
  EXPECT_EQ(f.type, Type::Float);
  EXPECT_EQ(f.addr, 0x020C);
  EXPECT_EQ(f.value, std::bit_cast<uint32_t>(-1.5f));
  EXPECT_EQ(f.change, Change::Sine);
  const zsim::TagDef& i = s[0].tags[1];
  EXPECT_EQ(i.addr, 514);
  // The value is kept in 32 bits whatever the tag's width, so -2 fills the upper half with ones as
  // well.
  EXPECT_EQ(i.value, 0xFFFFFFFEu) << "stored in two's complement";
  EXPECT_EQ(i.change, Change::None);
  EXPECT_EQ(s[1].addr, 3);
  EXPECT_TRUE(s[1].tags.empty());
}

TEST(LoadStations, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Line numbers count blank and comment lines, hence 4 for the long name, which has 17 letters.
  // 70000 is refused because an Integer has 16 bits.
  const Case cases[] = {
      {"tag A bool 1 0\n", ":1: tag before any station"},
      {"station 256\n", ":1: expected: station"},
      {"station 3\nstation 3\n", ":2: station 3 defined twice"},
      {"stations 3\n", ":1: unknown keyword"},
      {"station 3\n\n# note\ntag ABCDEFGHIJKLMNOPQ int 1 0\n", ":4: name longer than 16"},
      {"station 3\ntag A real 1 0\n", ":2: type must be"},
      {"station 3\ntag A int 0x10000 0\n", ":2: bad address"},
      {"station 3\ntag A bool 1 2\n", ":2: bad bool value"},
      {"station 3\ntag A int 1 70000\n", ":2: bad int value"},
      {"station 3\ntag A float 1 warm\n", ":2: bad float value"},
      {"station 3\ntag A int 1 0 spin\n", ":2: change must be"},
      {"station 3\ntag A bool 1 0 ramp\n", ":2: bool tags cannot ramp"},
      {"station 3\ntag A int 1\n", ":2: expected: tag"},
      {"station 3\ntag A int 1 0 ramp more\n", ":2: unexpected 'more'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = WriteFile("sim_test_bad.stations", c.text);
    try {
      zsim::LoadStations(path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // Looks for the path directly followed by line number and reason, so a message that names
      // the wrong line fails too.
      EXPECT_NE(std::string(e.what()).find(path + c.error), std::string::npos) << e.what();
    }
  }
}

TEST(LoadStations, DemoFile) {
  auto stations = zsim::LoadStations(ZSIM_DEMO_STATIONS);
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[0].addr, 3);
  EXPECT_EQ(stations[1].addr, 17);
  std::set<Type> types;
  bool long_name = false;
  int moving = 0;
  // Never started: AddStation() is called for its checks alone, and throws if a demo station does
  // not fit.
  zsim::Simulator sim;
  for (const auto& s : stations) {
    EXPECT_GE(s.tags.size(), 4u);
    EXPECT_LE(s.tags.size(), 8u);
    for (const auto& t : s.tags) {
      types.insert(t.type);
      // A name of exactly 16 characters is the longest allowed, so the demo has to show that
      // limit.
      long_name |= t.name.size() == 16;
      moving += t.change != Change::None;
    }
    sim.AddStation(s);
  }
  EXPECT_EQ(types.size(), 4u);
  EXPECT_TRUE(long_name);
  EXPECT_GE(moving, 4);
}

}  // namespace

TEST(FaultRules, ParsedFromTextOrRefusedWithTheReason) {
  // The faults stand before the @, separated by commas, and the condition after it. Describe()
  // gives back the faults without the condition. 0.25 is exact in binary, so comparing it for
  // equality is sound.
  const zsim::FaultRule r = zsim::ParseFault("late=120,cut=3@chance=0.25");
  EXPECT_EQ(r.faults.late_ms, 120);
  EXPECT_EQ(r.faults.cut, 3);
  EXPECT_EQ(r.when.chance, 0.25);
  EXPECT_EQ(zsim::Describe(r.faults), "late=120,cut=3");
  EXPECT_EQ(zsim::ParseFault("other=9@every=4").when.every, 4);
  EXPECT_EQ(zsim::ParseFault("busy=300").faults.busy_ms, 300);
  EXPECT_EQ(zsim::Describe(zsim::ParseFault("busy=300").faults), "busy=300");
  EXPECT_EQ(zsim::Describe(zsim::ParseFault("flip=1@chance=0.02").faults), "flip=1");
  // Covers empty and unknown words, a value missing where one is needed or given where none is
  // taken, and numbers out of range: a preamble stops at 5, a chance lies above 0 and below 2, and
  // a station number fits in a byte.
  for (const char* bad : {"", "loud", "late", "late=0", "busy", "preamble=6", "silent=1",
                          "cut=2@every=0", "drop@chance=0", "drop@chance=2",
                          "drop@sometimes", "other=256", "flip=0"})
    EXPECT_THROW(zsim::ParseFault(bad), std::invalid_argument) << bad;
}
