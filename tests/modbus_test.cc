// `zentrik modbus` against the real simulator and Modbus clients no one here
// wrote: libmodbus's client functions, pymodbus and mbpoll.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

#include "modbus_support.h"
#include "tool_run.h"
#include "zentrik/zentrik.h"

namespace {

using namespace std::chrono_literals;

// A tag fills two 16-bit registers, so the tests cut each expected value in half: 70000 is
// 0x00011170, which gives High 1 and Low 4464.
constexpr uint16_t High(uint32_t v) { return uint16_t(v >> 16); }
constexpr uint16_t Low(uint32_t v) { return uint16_t(v); }
// Floats are compared and sent as raw bit patterns: 21.5f is 0x41AC0000, so its registers are
// 0x41AC and 0.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// GoogleTest builds a new fixture for each test, so a value written in one test is not there in
// the next. Servers and clients are locals of the test bodies and go before the simulator and the
// project do.
class ModbusTest : public ::testing::Test {
 protected:
  // The order matters: both stations are added before the simulator starts, and the project is
  // made against the running simulator.
  ModbusTest() : sim({.baud = 0, .turnaround_us = 2000}) {
    sim.AddStation(Pumps());
    sim.AddStation(Mixer());
    sim.Start();
    MakeProject(sim, {3, 5}, project.path());
  }

  // Comes back only after the wait for values, so a test can assert on its first read without
  // retrying.
  std::unique_ptr<ServerProcess> Serve(const std::vector<std::string>& more = {}) {
    auto s = std::make_unique<ServerProcess>(sim, project.path(), ModbusArgs(more));
    s->WaitForValues();
    return s;
  }

  // Lives in the test process, so Peek can look at a station's memory directly, without asking the
  // gateway under test.
  zsim::Simulator sim;
  TempDir project;
};

// Station 3's twelve registers as the map puts them.
const std::vector<uint32_t> kPumpValues = {1, uint32_t(-5), 70000, Bits(21.5f), 0, 1500};

// Tag p sits at registers 2p and 2p+1. Functions 3 and 4 must give the same data, and the word
// order may change only which half comes first.
TEST_F(ModbusTest, RegistersAndBitsInBothWordOrders) {
  for (const std::string order : {"high-first", "low-first"}) {
    SCOPED_TRACE(order);
    auto s = Serve({"--word-order", order});
    Client c(s->port(), 3);
    uint16_t holding[12], input[12];
    ASSERT_EQ(modbus_read_registers(c.get(), 0, 12, holding), 12) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_input_registers(c.get(), 0, 12, input), 12);
    // For tag 2, 70000, registers 4 and 5 hold 1 and 4464 with high-first, and 4464 and 1 with
    // low-first. Tag 1, -5, is sign-extended to 32 bits and gives 0xFFFF and 0xFFFB.
    for (size_t p = 0; p < kPumpValues.size(); ++p) {
      const uint32_t v = kPumpValues[p];
      const uint16_t first = order == "high-first" ? High(v) : Low(v);
      const uint16_t second = order == "high-first" ? Low(v) : High(v);
      EXPECT_EQ(holding[2 * p], first) << "tag " << p;
      EXPECT_EQ(holding[2 * p + 1], second) << "tag " << p;
      EXPECT_EQ(input[2 * p], holding[2 * p]);
      EXPECT_EQ(input[2 * p + 1], holding[2 * p + 1]);
    }
    // One register alone, in the middle of the Timer.
    uint16_t one = 0;
    // A read may start and end inside a tag, which a write to a Timer may not.
    ASSERT_EQ(modbus_read_registers(c.get(), 5, 1, &one), 1);
    EXPECT_EQ(one, order == "high-first" ? Low(70000) : High(70000));
    // Coils: the Booleans, and "not 0" for the other types.
    uint8_t coils[6], inputs[6];
    ASSERT_EQ(modbus_read_bits(c.get(), 0, 6, coils), 6);
    ASSERT_EQ(modbus_read_input_bits(c.get(), 0, 6, inputs), 6);
    // Coil p stands for tag p, so there are six and not twelve. Only tag 4 holds 0; the negative
    // Integer counts as on.
    const uint8_t want[6] = {1, 1, 1, 1, 0, 1};
    for (int p = 0; p < 6; ++p) {
      EXPECT_EQ(coils[p], want[p]) << "coil " << p;
      EXPECT_EQ(inputs[p], want[p]) << "discrete input " << p;
    }
    // One connection can address several stations, as the unit id goes with each request.
    c.Unit(5);
    uint16_t mixer[4];
    ASSERT_EQ(modbus_read_registers(c.get(), 0, 4, mixer), 4);
    // The cast comes before the shift, so the word moves up in unsigned 32 bits and not in a
    // signed int.
    const uint32_t flow = order == "high-first" ? uint32_t(mixer[0]) << 16 | mixer[1]
                                                : uint32_t(mixer[1]) << 16 | mixer[0];
    EXPECT_EQ(std::bit_cast<float>(flow), 1.5f);
    // 7 fits the low word, which is the pair's second register with high-first and its first with
    // low-first.
    EXPECT_EQ(mixer[order == "high-first" ? 3 : 2], 7);
    EXPECT_EQ(s->process().Stop(SIGTERM), 0);
  }
}

TEST_F(ModbusTest, ReadExceptions) {
  auto s = Serve();
  // The project holds stations 3 and 5, so unit 9 leads nowhere. That is a gateway path error,
  // unlike a known station that does not answer, which gives gateway target.
  Client c(s->port(), 9);
  uint16_t regs[125];
  uint8_t bits[8];
  EXPECT_EQ(Exception(modbus_read_registers(c.get(), 0, 2, regs)), MODBUS_EXCEPTION_GATEWAY_PATH);
  c.Unit(0);
  EXPECT_EQ(Exception(modbus_read_bits(c.get(), 0, 1, bits)), MODBUS_EXCEPTION_GATEWAY_PATH);
  c.Unit(3);
  struct Case {
    int function, addr, count, exception;
  };
  // Valid addresses are registers 0 to 11 and coils 0 to 5, so 11 x2 and coil 5 x2 each run one
  // over. The counts 126 and 2001 would run past the end too, yet must give the data value error:
  // the count is checked before the address.
  const Case cases[] = {
      {3, 11, 2, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},  // one past the last tag
      {4, 12, 1, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {3, 0, 0, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
      {3, 0, 126, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
      {1, 5, 2, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {2, 6, 1, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {2, 0, 2001, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "function " << k.function << " at " << k.addr << " x" << k.count);
    // Built by hand because libmodbus itself rejects a count above the protocol's limit and would
    // send nothing. Address and count go high byte first: 2001 becomes 0x07, 0xD1.
    const std::vector<uint8_t> pdu = {uint8_t(k.function), uint8_t(k.addr >> 8), uint8_t(k.addr),
                                      uint8_t(k.count >> 8), uint8_t(k.count)};
    RawConnection raw(s->port());
    raw.Send(Frame(3, pdu));
    const std::vector<uint8_t> got = raw.Receive();
    // An exception reply is the function code with its top bit set and one code byte: function 3
    // past the end gives 0x83, 2.
    const std::vector<uint8_t> want = Frame(3, {uint8_t(k.function | 0x80), uint8_t(k.exception)});
    EXPECT_EQ(got, want);
  }
  // Functions the gateway does not carry out, with and without data.
  for (const std::vector<uint8_t>& pdu :
       std::vector<std::vector<uint8_t>>{{0x07},
                                         {0x08, 0, 0, 0x12, 0x34},
                                         {0x11},
                                         {0x2B, 0x0E, 1, 0},
                                         {0x16, 0, 1, 0, 0, 0, 0},
                                         {0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0},
                                         {0x00, 1, 2, 3, 4},
                                         {0x41, 1}}) {
    // Exception 1, illegal function, is expected for each of these, even for function 0, which
    // comes back as 0x80.
    SCOPED_TRACE(testing::Message() << "function " << int(pdu[0]));
    RawConnection raw(s->port());
    raw.Send(Frame(3, pdu));
    EXPECT_EQ(raw.Receive(), Frame(3, {uint8_t(pdu[0] | 0x80), 0x01}));
    // The connection goes on: the rest of the frame was taken with it.
    raw.Send(Frame(3, {3, 0, 2, 0, 1}));
    // Register 2 is the high half of -5, so both data bytes are 0xFF. Bytes left over from the
    // refused frame would be taken for the start of this one and spoil the answer.
    EXPECT_EQ(raw.Receive(), Frame(3, {3, 2, High(uint32_t(-5)) >> 8, High(uint32_t(-5)) & 0xFF}));
  }
}

// The Peek calls follow each reply with no wait between. A gateway that answered before the
// station had taken the value would fail here.
TEST_F(ModbusTest, WritesAreAnsweredOnceTheStationHoldsTheValue) {
  auto s = Serve();
  Client c(s->port(), 3);
  // Integer: the low register alone, then both.
  ASSERT_EQ(modbus_write_register(c.get(), 3, uint16_t(-7)), 1) << modbus_strerror(errno);
  // The station keeps an Integer in two bytes, and -7 in 16 bits is 0xFFF9. The low register
  // carries the whole value, so it may be written alone.
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0xFFF9u);
  // With both registers the pair is read as one 32-bit number, so the high word must be the sign
  // extension, 0 for 32767.
  const uint16_t level[2] = {0, 32767};
  ASSERT_EQ(modbus_write_registers(c.get(), 2, 2, level), 2);
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 32767u);
  // Timer and Float in one request, and the Integer after them.
  const uint16_t three[6] = {High(123456),      Low(123456), High(Bits(-2.25f)),
                             Low(Bits(-2.25f)), 0,           1};
  ASSERT_EQ(modbus_write_registers(c.get(), 4, 6, three), 6);
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), 123456u);
  EXPECT_EQ(sim.Peek(3, 0x0108, 4), Bits(-2.25f));
  // Registers 8 and 9 are tag 4, a single byte at 0x010C. It is the tag that coil 4 switches off
  // again below, so that write has something to change.
  EXPECT_EQ(sim.Peek(3, 0x010C, 1), 1u);
  // A Boolean: its coil, its register, several coils.
  ASSERT_EQ(modbus_write_bit(c.get(), 0, 0), 1);
  EXPECT_EQ(sim.Peek(3, 0x0100, 1), 0u);
  ASSERT_EQ(modbus_write_register(c.get(), 1, 1), 1);
  EXPECT_EQ(sim.Peek(3, 0x0100, 1), 1u);
  // Coils 0 and 4 are the Booleans; a range over the others is refused.
  const uint8_t off[1] = {0};
  // Even for one coil this call sends function 15, while modbus_write_bit above sends function 5.
  ASSERT_EQ(modbus_write_bits(c.get(), 4, 1, off), 1);
  EXPECT_EQ(sim.Peek(3, 0x010C, 1), 0u);
  // What the poll reads next is the written value.
  uint16_t back[2];
  // Retried, since a read can still give the value of the last poll until the next one has come
  // in.
  ASSERT_TRUE(WaitUntil(
      [&] { return modbus_read_registers(c.get(), 2, 2, back) == 2 && back[1] == 32767; }, 5s));
}

// A request is taken whole or not at all: one bad or half-covered tag refuses all of it, good tags
// included.
TEST_F(ModbusTest, WritesThatDoNotCoverWholeTagsAreRefusedAndNothingIsSent) {
  auto s = Serve();
  Client c(s->port(), 3);
  // From here on the log must stay free of writes; the check is at the end of the test.
  sim.ClearLog();
  struct Case {
    const char* what;
    int addr;
    std::vector<uint16_t> regs;  // one: function 6, more: function 16
  };
  const float nan = std::nanf("");
  // The Integer limits are tried one step outside: 0x00008000 is 32768 and 0xFFFF7FFF is -32769.
  // 0x10001 has a low word of 1 and must not be cut down to a valid Boolean. In the last case
  // registers 6 and 7 hold a good 20.0, which must not be sent because register 5 is only half a
  // Timer.
  const Case cases[] = {
      {"Integer high word alone", 2, {0}},
      {"Integer beyond 32767", 2, {0, 0x8000}},
      {"Integer below -32768", 2, {0xFFFF, 0x7FFF}},
      {"Boolean register 2", 1, {2}},
      {"Boolean as 32 bits 0x10001", 0, {1, 1}},
      {"Timer low word alone", 5, {1}},
      {"Timer high word alone", 4, {1}},
      {"Float NaN", 6, {High(Bits(nan)), Low(Bits(nan))}},
      {"Float infinity", 6, {High(Bits(INFINITY)), Low(Bits(INFINITY))}},
      {"half a Float at the end", 4, {0, 1, 0}},
      {"half a Timer at the start, a good Float after it", 5, {0, 0x41A0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A single register goes out as function 6 and several as function 16, so both paths must keep
    // the same rules.
    const int rc = k.regs.size() == 1
                       ? modbus_write_register(c.get(), k.addr, k.regs[0])
                       : modbus_write_registers(c.get(), k.addr, int(k.regs.size()), k.regs.data());
    EXPECT_EQ(Exception(rc), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  // The coil of a tag that is no Boolean, and a coil range over one.
  EXPECT_EQ(Exception(modbus_write_bit(c.get(), 1, 1)), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  // Coils 0 and 4 are Booleans and could be written alone, but the range also takes in tags 1 to
  // 3.
  const uint8_t ones[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(Exception(modbus_write_bits(c.get(), 0, 5, ones)), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  // A coil value other than on or off; past the end.
  RawConnection raw(s->port());
  // The protocol allows 0xFF00 for on and 0x0000 for off. libmodbus sends only these two, so
  // another value needs a raw frame.
  raw.Send(Frame(3, {5, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(raw.Receive(), Frame(3, {0x85, 3}));
  EXPECT_EQ(Exception(modbus_write_register(c.get(), 12, 1)),
            MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  c.Unit(8);
  EXPECT_EQ(Exception(modbus_write_register(c.get(), 1, 1)), MODBUS_EXCEPTION_GATEWAY_PATH);
  // A write that was queued in spite of the refusal would reach the line only later, so the log is
  // read after a pause.
  std::this_thread::sleep_for(300ms);  // a few poll cycles
  EXPECT_EQ(LineWrites(sim), 0);
  // 0xFFFB is the -5 the station started with.
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0xFFFBu);
}

TEST_F(ModbusTest, SilentStationReadsFailAndAWriteTimesOutWithdrawn) {
  auto s = Serve({"--write-timeout", "600"});
  Client c(s->port(), 5);
  uint16_t regs[4];
  // Shows that station 5 is served before it goes silent, so the errors below come from the fault.
  ASSERT_EQ(modbus_read_registers(c.get(), 0, 4, regs), 4);
  sim.SetFaults(5, {.drop = true});
  // The gateway has to notice the silence before reads change from values to errors, hence the
  // retry.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Exception(modbus_read_registers(c.get(), 0, 4, regs)) ==
               MODBUS_EXCEPTION_GATEWAY_TARGET;
      },
      5s));
  uint8_t bits[2];
  EXPECT_EQ(Exception(modbus_read_input_bits(c.get(), 1, 1, bits)),
            MODBUS_EXCEPTION_GATEWAY_TARGET);
  // Station 3 is read as before.
  Client pumps(s->port(), 3);
  EXPECT_EQ(modbus_read_registers(pumps.get(), 0, 4, regs), 4);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exception(modbus_write_register(c.get(), 3, 99)), MODBUS_EXCEPTION_GATEWAY_TARGET);
  const auto took = std::chrono::steady_clock::now() - start;
  // The write has to wait out its 600 ms, with a little slack for timing, and not fail at once
  // because the station is already known to be silent.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 3s);
  // Withdrawn: when the station hears again, the value does not come.
  sim.SetFaults(5, {});
  // Good reads show that the station is being polled again. Only then does the pause prove
  // something: a write still queued would have gone out by now and left 99 in place of 7.
  ASSERT_TRUE(WaitUntil([&] { return modbus_read_registers(c.get(), 0, 4, regs) == 4; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim.Peek(5, 0x0104, 2), 7u);
}

TEST_F(ModbusTest, ATagThatIsNotPolledIsNeitherReadNorWritten) {
  // Setpoint (tag 5) switched off in the project.
  const pid_t pid = fork();
  // The project is changed in a child because chdir and the loaded project belong to the whole
  // process. _exit ends the child without running the destructors of the fixture it copied, and
  // status 0 means that every step succeeded.
  if (pid == 0) {
    const bool ok = chdir(project.path().c_str()) == 0 && LoadFile() == 0 &&
                    SetAktivTeg(5, 0) == 0 && SaveFile() == 0;
    _exit(ok ? 0 : 1);
  }
  // Starts as a failure, so a waitpid that fails cannot pass for a child that did its work.
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_EQ(status, 0);
  auto s = Serve();
  Client c(s->port(), 3);
  sim.ClearLog();
  uint16_t regs[12];
  // Ten registers end with tag 4. Twelve reach tag 5, and then the whole read fails, with no
  // partial data.
  EXPECT_EQ(modbus_read_registers(c.get(), 0, 10, regs), 10);
  EXPECT_EQ(Exception(modbus_read_registers(c.get(), 0, 12, regs)),
            MODBUS_EXCEPTION_GATEWAY_TARGET);
  uint8_t bits[1];
  EXPECT_EQ(Exception(modbus_read_bits(c.get(), 5, 1, bits)), MODBUS_EXCEPTION_GATEWAY_TARGET);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exception(modbus_write_register(c.get(), 11, 1400)), MODBUS_EXCEPTION_GATEWAY_TARGET);
  // The refusal comes at once, as no acknowledgement can be expected for a tag that is not polled.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(LineWrites(sim), 0);
  EXPECT_EQ(sim.Peek(3, 0x010E, 2), 1500u);
}

// The four writes use functions 6, 16, 5 and 15 with values that are accepted without the option,
// so the illegal function error can come only from --read-only.
TEST_F(ModbusTest, ReadOnlyRefusesEveryWrite) {
  auto s = Serve({"--read-only"});
  Client c(s->port(), 3);
  sim.ClearLog();
  const uint16_t two[2] = {0, 5};
  const uint8_t one[1] = {1};
  EXPECT_EQ(Exception(modbus_write_register(c.get(), 3, 5)), MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  EXPECT_EQ(Exception(modbus_write_registers(c.get(), 2, 2, two)),
            MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  EXPECT_EQ(Exception(modbus_write_bit(c.get(), 0, 0)), MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  EXPECT_EQ(Exception(modbus_write_bits(c.get(), 0, 1, one)), MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  uint16_t regs[2];
  // Reading goes on as usual.
  EXPECT_EQ(modbus_read_registers(c.get(), 2, 2, regs), 2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(LineWrites(sim), 0);
}

TEST_F(ModbusTest, ThirtyTwoClientsReadWhileAWriteWaits) {
  // Long enough for the write to be still waiting while the 1600 reads run.
  auto s = Serve({"--write-timeout", "4000"});
  sim.SetFaults(5, {.drop = true});
  std::atomic<bool> write_over{false};
  // Until the threads are joined the checks are EXPECT and not ASSERT: an ASSERT would return
  // early, and destroying a thread that is still joinable ends the process.
  std::thread writer([&] {
    Client c(s->port(), 5);
    EXPECT_EQ(Exception(modbus_write_register(c.get(), 3, 1)), MODBUS_EXCEPTION_GATEWAY_TARGET);
    write_over = true;
  });
  // The write is on the line, and waits for its acknowledgement.
  EXPECT_TRUE(WaitUntil([&] { return LineWrites(sim) >= 1; }, 5s));
  constexpr int kClients = 32, kReads = 50;
  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i)
    readers.emplace_back([&] {
      Client c(s->port(), 3);
      uint16_t regs[12];
      // The conditional picks one of the two atomics and the increment applies to that one, so no
      // lock is needed. Register 11 is the low word of the 1500 in tag 5.
      for (int n = 0; n < kReads; ++n)
        (modbus_read_registers(c.get(), 0, 12, regs) == 12 && regs[11] == 1500 ? good : bad)++;
    });
  for (std::thread& t : readers) t.join();
  // Must come before writer.join(), after which the flag is set in any case.
  EXPECT_FALSE(write_over) << "the reads had to wait for the write";
  EXPECT_EQ(good, kClients * kReads);
  EXPECT_EQ(bad, 0);
  writer.join();
}

TEST_F(ModbusTest, GarbageConnectionsAreDroppedAndTheOthersServed) {
  auto s = Serve();
  // Opened before the garbage and used through the whole test, so it shows that one connection's
  // errors do not touch another.
  Client steady(s->port(), 3);
  sim.ClearLog();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Bytes 2 and 3 of the header are the protocol id, bytes 4 and 5 the length counted from the
  // unit id on. Several frames carry a write of 9 to Level, a valid value, so a gateway that acted
  // on a malformed frame would be seen at the station. In the sixth case the length of 11 is
  // right, but the byte count says 20 where 4 bytes follow.
  const Case cases[] = {
      {"noise", {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}},
      {"half a frame, then nothing", {0, 1, 0, 0, 0, 6, 3, 6, 0}},
      {"protocol id not 0", {0, 1, 0, 7, 0, 6, 3, 6, 0, 3, 0, 9}},
      {"header length short of the frame", {0, 1, 0, 0, 0, 3, 3, 6, 0, 3, 0, 9}},
      {"header length far beyond the frame", {0, 1, 0, 0, 0xFF, 0xF0, 3, 6, 0, 3, 0, 9}},
      {"byte count beyond the frame", {0, 1, 0, 0, 0, 11, 3, 16, 0, 2, 0, 2, 20, 0, 0, 0, 9}},
      {"byte count beyond any frame", {0, 1, 0, 0, 1, 3, 3, 16, 0, 2, 0, 0x7F, 254, 0, 0}},
      {"unknown function, header length beyond", {0, 1, 0, 0, 0x01, 0x00, 3, 0x42, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawConnection raw(s->port());
    raw.Send(k.bytes);
    // The half frame is followed by nothing, so here the gateway has to give up waiting by itself.
    EXPECT_TRUE(raw.ClosedBy(3000));
    uint16_t regs[2];
    EXPECT_EQ(modbus_read_registers(steady.get(), 2, 2, regs), 2);
  }
  // Many at once that stall: the steady client goes on.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  // Three bytes do not even fill the seven-byte header. The vector keeps all twenty connections
  // open while the steady client reads.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(s->port()));
    stalled.back()->Send({0, 1, 0});
  }
  uint16_t regs[12];
  for (int i = 0; i < 20; ++i) EXPECT_EQ(modbus_read_registers(steady.get(), 0, 12, regs), 12);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(LineWrites(sim), 0);
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0xFFFBu);
}

TEST_F(ModbusTest, AllowListedNetworksOnly) {
  {
    // Built without Serve() and its wait for values, since a local client is not on this list. The
    // inner block stops this server before the next one starts.
    ServerProcess s(sim, project.path(), ModbusArgs({"--allow", "10.0.0.0/8", "--allow", "::1"}));
    RawConnection raw(s.port());
    EXPECT_TRUE(raw.ClosedBy(3000));
    EXPECT_NE(s.process().Stderr().find("refused, not in --allow"), std::string::npos);
  }
  // The match is in the second entry, so the whole list has to be searched.
  auto s = Serve({"--allow", "192.168.0.0/16", "--allow", "127.0.0.0/8"});
  Client c(s->port(), 3);
  uint16_t regs[2];
  EXPECT_EQ(modbus_read_registers(c.get(), 0, 2, regs), 2);
}

TEST_F(ModbusTest, ClientsNoOneHereWrote) {
  auto s = Serve();
  const std::string port = std::to_string(s->port());
  TempDir dir;
  // mbpoll counts references from 1 unless told -0.
  ToolRun mb = RunProgram(
      "/usr/bin/mbpoll",
      {"-m", "tcp", "-p", port, "-a", "3", "-0", "-r", "2", "-c", "2", "-1", "127.0.0.1"},
      dir.path(), 20000);
  EXPECT_EQ(mb.status, 0) << mb.out << mb.err;
  // mbpoll shows each register unsigned, then signed: the two halves of -5 are 65535 and 65531.
  EXPECT_NE(mb.out.find("[2]: \t65535 (-1)"), std::string::npos) << mb.out;
  EXPECT_NE(mb.out.find("[3]: \t65531 (-5)"), std::string::npos) << mb.out;
  // The value after the host turns the call into a write. Register 11 is the low word of tag 5,
  // which can be written alone.
  mb = RunProgram("/usr/bin/mbpoll",
                  {"-m", "tcp", "-p", port, "-a", "3", "-0", "-r", "11", "-1", "127.0.0.1", "1400"},
                  dir.path(), 20000);
  EXPECT_EQ(mb.status, 0) << mb.out << mb.err;
  EXPECT_EQ(sim.Peek(3, 0x010E, 2), 1400u);

  // The script packs two registers high word first and unpacks them as one float, so it also
  // checks the default word order with code outside this project.
  const std::string script =
      "import sys, struct\n"
      "from pymodbus.client import ModbusTcpClient\n"
      "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=10)\n"
      "assert c.connect()\n"
      "r = c.read_holding_registers(6, 2, slave=3)\n"
      "print('float', struct.unpack('>f', struct.pack('>HH', *r.registers))[0])\n"
      "w = c.write_registers(4, [0, 4242], slave=3)\n"
      "print('write', 'error' if w.isError() else 'ok')\n"
      "e = c.read_holding_registers(0, 2, slave=77)\n"
      "print('exception', e.exception_code)\n"
      "b = c.read_coils(0, 6, slave=3)\n"
      "print('coils', ''.join(str(int(x)) for x in b.bits[:6]))\n"
      "c.close()\n";
  ToolRun py = RunProgram("/usr/bin/python3", {"-c", script, port}, dir.path(), 30000);
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  EXPECT_NE(py.out.find("float 21.5"), std::string::npos) << py.out << py.err;
  EXPECT_NE(py.out.find("write ok"), std::string::npos) << py.out;
  // Code 10 is the gateway path error, as unit 77 is not in the project.
  EXPECT_NE(py.out.find("exception 10"), std::string::npos) << py.out;
  // Tag 4 is the only 0; tag 5 now holds 1400, which still counts as on.
  EXPECT_NE(py.out.find("coils 111101"), std::string::npos) << py.out;
  EXPECT_EQ(sim.Peek(3, 0x0104, 4), 4242u);
}

TEST_F(ModbusTest, WritesTheFileLeftQueuedAreNotSent) {
  // Level 9999, queued when the project was saved.
  ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kWriteReqAt + 1, {1}));
  // The request flags take one byte per tag and the values four, so Level, tag 1, is at offset 1
  // in the first table and 4 in the second.
  ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kWriteValueAt + 4 * 1, Le(9999)));
  // Cleared before the server starts, because a leftover request could go out in its very first
  // cycle.
  sim.ClearLog();
  auto s = Serve();
  std::this_thread::sleep_for(300ms);  // a few poll cycles
  EXPECT_EQ(LineWrites(sim), 0);
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 0xFFFBu);
}

TEST_F(ModbusTest, MapIsCsvWithoutThePort) {
  TempDir dir;
  ToolRun r = RunProgram(
      ZENTRIK_TOOL,
      {"--device", "/nonexistent/tty", "--project", project.path(), "modbus", "--map"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // A header, then each of the 8 tags once for each of the 4 read functions, 33 lines in all.
  ASSERT_EQ(lines.size(), 1u + 4 * 8);
  EXPECT_EQ(lines[0], "unit,function,address,tag,station,name,type,words");
  EXPECT_EQ(lines[1], "3,3,0,0,3,Run,Boolean,2");
  EXPECT_EQ(lines[4], "3,3,6,3,3,Temp,Float,2");
  EXPECT_EQ(lines[7], "3,4,0,0,3,Run,Boolean,2");
  EXPECT_EQ(lines[14], "3,1,1,1,3,Level,Integer,1");
  EXPECT_EQ(lines[19], "3,2,0,0,3,Run,Boolean,1");
  // Addresses start again at 0 for each unit, but tag numbers run through the project: tag 7 is
  // the second tag of unit 5.
  EXPECT_EQ(lines[26], "5,3,2,7,5,Count,Integer,2");
  EXPECT_EQ(lines[32], "5,2,1,7,5,Count,Integer,1");
}

TEST_F(ModbusTest, StopsCleanlyOnSignalsAndRejectsBadOptions) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto s = Serve();
    // A client is still connected when the signal comes, and it must not keep the server from
    // ending with status 0.
    Client c(s->port(), 3);
    EXPECT_EQ(s->process().Stop(sig), 0) << s->process().Stderr();
  }
  TempDir dir;
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--listen", "localhost:502"},
                                             {"--listen", "1.2.3.4"},
                                             {"--listen", "::1:502"},
                                             {"--listen", "127.0.0.1:70000"},
                                             {"--allow", "10.0.0.0/33"},
                                             {"--allow", "x"},
                                             {"--word-order", "middle"},
                                             {"--write-timeout", "0"},
                                             {"stray"}}) {
    std::vector<std::string> args = {"--project", project.path(), "modbus"};
    args.insert(args.end(), bad.begin(), bad.end());
    ToolRun r = RunProgram(ZENTRIK_TOOL, args, dir.path());
    // Status 2 stands for a wrong command line, as against status 1 for the failure at run time
    // below.
    EXPECT_EQ(r.status, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "") << ": " << r.err;
  }
  // A port that is taken: a plain failure, before the line is opened.
  auto s = Serve();
  ToolRun r = RunProgram(ZENTRIK_TOOL,
                         {"--device", "/nonexistent/tty", "--project", project.path(), "modbus",
                          "--listen", "127.0.0.1:" + std::to_string(s->port())},
                         dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot listen on 127.0.0.1 port"), std::string::npos) << r.err;
}

TEST_F(ModbusTest, MqttGatewayServesModbusOnTheSameLine) {
  Broker broker;
  auto sub = std::make_unique<Subscriber>(broker.port());
  // Subscribed before the gateway starts, so none of its messages are missed.
  sub->Subscribe("zentrik/#");
  ServerProcess s(sim, project.path(),
                  {"mqtt", "--broker", "127.0.0.1:" + std::to_string(broker.port()), "--interval",
                   "100", "--modbus-listen", "127.0.0.1:0", "--modbus-word-order", "low-first"});
  s.WaitForValues();
  Client c(s.port(), 3);
  uint16_t regs[2];
  ASSERT_EQ(modbus_read_registers(c.get(), 2, 2, regs), 2);
  // With low-first the low word of -5 is in register 2, which is why the next write can set Level
  // through register 2 alone.
  EXPECT_EQ(regs[0], 0xFFFB);
  ASSERT_EQ(modbus_write_register(c.get(), 2, 321), 1);
  // The value written over Modbus must come out as an MQTT message, so both sides work on the same
  // tag values.
  EXPECT_FALSE(sub->WaitFor("zentrik/3/Level", Has("\"value\":321")).topic.empty());
  EXPECT_EQ(s.process().Stop(SIGTERM), 0) << s.process().Stderr();
}

}  // namespace
