// Line diagnostics: the counters and the trace against faults injected in
// the simulator, the record's size handling and the exports.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "frame.h"
#include "poll_engine.h"
#include "support.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"

namespace {

// Sets size before the call, because the library fills the record only up to the size its caller
// states. A refused call is noted as a test failure, and the zeroed record still comes back.
ZentrikDiagCounters Counters(int32_t station) {
  ZentrikDiagCounters c{};
  c.size = sizeof c;
  EXPECT_EQ(ZentrikDiagGetCounters(station, &c), 1);
  return c;
}

// The counts of one verdict per name, as the record holds them.
uint32_t VerdictCount(const ZentrikDiagCounters &c, int verdict) {
  // The verdict's value is the index, so the order here must follow the ZENTRIK_DIAG_ values. The
  // verdict must lie in 0 to 8, the nine entries; one added to the library needs an entry here
  // too, since the loop up to ZENTRIK_DIAG_VERDICTS indexes with each value.
  const uint32_t counts[] = {c.good_replies,
                             c.no_reply,
                             c.short_replies,
                             c.bad_preamble,
                             c.bad_header_checksum,
                             c.bad_data_checksum,
                             c.wrong_reply_code,
                             c.wrong_length,
                             c.reply_from_another_station};
  return counts[verdict];
}

// What the trace callback saw, copied.
struct Seen {
  uint32_t verdict;
  uint64_t time_us;
  uint8_t station, command, attempt;
  // Copies, so the bytes can be compared after the callback has returned, whatever then happens to
  // the exchange's own buffers.
  Bytes request, reply;
};

// Collect appends under mu. The test reads seen without the lock, and may do so only because it
// removes the trace first.
struct Trace {
  std::mutex mu;
  std::vector<Seen> seen;
};

void ZENTRIK_CALL Collect(const ZentrikDiagExchange *x, void *context) {
  auto *t = static_cast<Trace *>(context);
  std::lock_guard lock(t->mu);
  t->seen.push_back({x->verdict, x->time_us, x->station, x->command, x->attempt,
                     Bytes(x->request, x->request + x->request_len),
                     Bytes(x->reply, x->reply + x->reply_len)});
}

class DiagTest : public ThreeTagTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ThreeTagTest::SetUp());
    // Counters and simulator log are cleared together, so whatever the base set-up sent is in
    // neither and the two can be compared.
    ASSERT_EQ(ZentrikDiagResetCounters(), 1);
    sim.ClearLog();
  }
  // Runs after a failed ASSERT too, so a callback is not left set for the next test.
  void TearDown() override { ZentrikDiagSetTrace(nullptr, nullptr); }
};

struct FaultCase {
  const char *what;
  zsim::Faults faults;
  std::vector<Bytes> script;  // replies sent before the station's own
  // Its length is also the number of requests expected, and one less is the number of retries.
  std::vector<int> verdicts;  // of each attempt
};

TEST_F(DiagTest, EveryAttemptCountsOnceUnderItsVerdict) {
  // The cases run back to back, each on a line with no late reply to come.
  zentrik::LateMs = 0;
  // A bad first byte or checksum is asked again, while silence, a cut reply, a wrong code or
  // length and another station's reply end the read after one attempt. Two wrong header checksums
  // in a row show that there is no third attempt. Three tags give 7 data bytes, so a reply with 5
  // is two short.
  const FaultCase cases[] = {
      {"healthy", {}, {}, {ZENTRIK_DIAG_GOOD}},
      {"silent", {.silent = true}, {}, {ZENTRIK_DIAG_NO_REPLY}},
      {"cut short", {.preamble = 1, .cut = 1}, {}, {ZENTRIK_DIAG_SHORT_REPLY}},
      {"no 0xFF first, then healthy",
       {},
       {Bytes(19, 0x00)},
       {ZENTRIK_DIAG_BAD_PREAMBLE, ZENTRIK_DIAG_GOOD}},
      {"header checksum wrong twice",
       {.bad_head_sum = true},
       {},
       {ZENTRIK_DIAG_BAD_HEADER_CHECKSUM, ZENTRIK_DIAG_BAD_HEADER_CHECKSUM}},
      {"data checksum wrong once",
       {.bad_data_sum = true, .count = 1},
       {},
       {ZENTRIK_DIAG_BAD_DATA_CHECKSUM, ZENTRIK_DIAG_GOOD}},
      {"acknowledgement where data is due",
       {},
       {Reply(4, kStation, Bytes(7, 0x11))},
       {ZENTRIK_DIAG_WRONG_REPLY_CODE}},
      {"two data bytes short",
       {},
       {Reply(2, kStation, Bytes(5, 0x11))},
       {ZENTRIK_DIAG_WRONG_LENGTH}},
      {"another station's reply",
       {.other = 9},
       {},
       {ZENTRIK_DIAG_ANOTHER_STATION}},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.what);
    sim.SetFaults(kStation, c.faults);
    for (const Bytes &s : c.script) sim.Script(s);
    // Cleared after the faults and scripts are in place, so counters and log both cover just the
    // exchanges of ReadThree.
    ZentrikDiagResetCounters();
    sim.ClearLog();
    ReadThree();
    const ZentrikDiagCounters st = Counters(kStation);
    const auto log = sim.Log();
    ASSERT_EQ(log.size(), c.verdicts.size());
    EXPECT_EQ(st.requests_sent, c.verdicts.size());
    EXPECT_EQ(st.retried_attempts, c.verdicts.size() - 1);
    // Verdicts that should stay at zero are checked as well, so an attempt counted under two names
    // shows. One wrong data checksum wants 1 there, 1 under good and 0 under the rest.
    for (int v = 0; v < ZENTRIK_DIAG_VERDICTS; ++v) {
      const auto want = std::count(c.verdicts.begin(), c.verdicts.end(), v);
      EXPECT_EQ(VerdictCount(st, v), uint32_t(want))
          << ZentrikDiagVerdictName(v);
    }
    // The totals come from the simulator's side and include the bytes of rejected replies.
    uint64_t sent = 0, received = 0;
    for (const zsim::Exchange &x : log) {
      sent += x.request.size();
      received += x.reply.size();
    }
    EXPECT_EQ(st.bytes_sent, sent);
    EXPECT_EQ(st.bytes_received, received);
    // Round trips are taken from good replies alone: two replies with wrong header checksums leave
    // both figures at 0 although bytes arrived.
    const bool good = st.good_replies > 0;
    EXPECT_EQ(st.last_round_trip_us > 0, good);
    EXPECT_EQ(st.mean_round_trip_us > 0, good);
    EXPECT_LT(st.last_round_trip_us, 2'000'000u);
    // The line holds the same, since one station was asked.
    const ZentrikDiagCounters line = Counters(ZENTRIK_DIAG_LINE);
    // Only the bytes before port_lost are compared, so a field placed after it is not covered
    // here.
    EXPECT_EQ(std::memcmp(&line, &st, offsetof(ZentrikDiagCounters, port_lost)),
              0);
    EXPECT_EQ(Counters(kStation + 1).requests_sent, 0u);
  }
}

TEST_F(DiagTest, CountersOfTheQueriesAndTheReset) {
  EXPECT_EQ(OK_Noy_Kon(kStation), kStation);
  EXPECT_EQ(OK_Noy_Kon(9), 0);
  sim.SetFaults(kStation, {.bad_head_sum = true, .count = 1});
  EXPECT_EQ(Conf_Kon(kStation), 1);
  const ZentrikDiagCounters five = Counters(kStation);
  EXPECT_EQ(five.requests_sent, 3u);
  EXPECT_EQ(five.good_replies, 2u);
  EXPECT_EQ(five.bad_header_checksum, 1u);
  EXPECT_EQ(five.retried_attempts, 1u);
  const ZentrikDiagCounters nine = Counters(9);
  EXPECT_EQ(nine.requests_sent, 1u);
  EXPECT_EQ(nine.no_reply, 1u);
  EXPECT_EQ(nine.bytes_received, 0u);
  EXPECT_EQ(nine.mean_round_trip_us, 0u);
  const ZentrikDiagCounters line = Counters(ZENTRIK_DIAG_LINE);
  EXPECT_EQ(line.requests_sent, 4u);
  EXPECT_EQ(line.bytes_sent, five.bytes_sent + nine.bytes_sent);
  EXPECT_EQ(line.port_lost, 0u);

  EXPECT_EQ(ZentrikDiagResetCounters(), 1);
  for (int32_t s : {int32_t(kStation), 9, int32_t(ZENTRIK_DIAG_LINE)}) {
    ZentrikDiagCounters zero{};
    // The size must match what Counters sets, because the whole record is compared.
    zero.size = sizeof zero;
    const ZentrikDiagCounters c = Counters(s);
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << s;
  }
}

TEST_F(DiagTest, RecordFilledUpToTheCallersSize) {
  EXPECT_EQ(OK_Noy_Kon(kStation), kStation);
  // A caller that knows the record only up to the round trips.
  ZentrikDiagCounters c;
  // A pattern no counter would hold here, so a write past the stated size shows in bytes_sent.
  std::memset(&c, 0xEE, sizeof c);
  c.size = offsetof(ZentrikDiagCounters, bytes_sent);
  ASSERT_EQ(ZentrikDiagGetCounters(kStation, &c), 1);
  EXPECT_EQ(c.size, offsetof(ZentrikDiagCounters, bytes_sent));
  EXPECT_EQ(c.requests_sent, 1u);
  EXPECT_EQ(c.good_replies, 1u);
  EXPECT_EQ(c.bytes_sent, 0xEEEEEEEEEEEEEEEEull) << "past its size";
  // A larger record than the library knows: the rest stays.
  struct {
    ZentrikDiagCounters c;
    uint32_t more;
  } big;
  big.more = 0xABCD;
  // States more bytes than the library's record has; the library must stop at its own end and
  // leave the marker in more.
  big.c.size = sizeof big;
  ASSERT_EQ(ZentrikDiagGetCounters(kStation, &big.c), 1);
  EXPECT_EQ(big.c.requests_sent, 1u);
  EXPECT_EQ(big.more, 0xABCDu);

  // 256 is past the largest one-byte station address, -2 names neither a station nor the line, and
  // 3 bytes are too few for a record.
  const struct {
    int32_t station;
    uint32_t size;
  } refused[] = {{256, sizeof c}, {-2, sizeof c}, {kStation, 3}};
  for (const auto &r : refused) {
    c.size = r.size;
    EXPECT_EQ(ZentrikDiagGetCounters(r.station, &c), 0) << r.station;
  }
  EXPECT_EQ(ZentrikDiagGetCounters(kStation, nullptr), 0);
  EXPECT_STREQ(ZentrikDiagVerdictName(ZENTRIK_DIAG_GOOD), "good");
  EXPECT_STREQ(ZentrikDiagVerdictName(ZENTRIK_DIAG_ANOTHER_STATION),
               "reply_from_another_station");
  // ZENTRIK_DIAG_VERDICTS is one past the last verdict. Out of range gives an empty string, not
  // null, so the result can be printed directly.
  EXPECT_STREQ(ZentrikDiagVerdictName(ZENTRIK_DIAG_VERDICTS), "");
  EXPECT_STREQ(ZentrikDiagVerdictName(-1), "");
}

TEST_F(DiagTest, TraceGetsEveryAttemptAsItWentOverTheLine) {
  Trace trace;
  ASSERT_EQ(ZentrikDiagSetTrace(Collect, &trace), 1);
  EXPECT_EQ(OK_Noy_Kon(kStation), kStation);
  sim.SetFaults(kStation, {.bad_data_sum = true, .count = 1});
  ReadThree();
  sim.SetFaults(kStation, {.silent = true});
  ReadThree();
  ASSERT_EQ(ZentrikDiagSetTrace(nullptr, nullptr), 1);
  EXPECT_EQ(OK_Noy_Kon(kStation), 0) << "not traced any more";

  const auto log = sim.Log();
  ASSERT_EQ(trace.seen.size(), 4u);
  // The last ping went out after a read of one tag, which the silent
  // station left unanswered; neither was traced.
  ASSERT_EQ(log.size(), 6u);
  // Attempts count from 1 and start again with each new request: the retry after the bad checksum
  // is 2, the next read is 1 again.
  const struct {
    uint32_t verdict;
    uint8_t command, attempt;
  } want[] = {{ZENTRIK_DIAG_GOOD, 0xC0, 1},
              {ZENTRIK_DIAG_BAD_DATA_CHECKSUM, 0xC1, 1},
              {ZENTRIK_DIAG_GOOD, 0xC1, 2},
              {ZENTRIK_DIAG_NO_REPLY, 0xC1, 1}};
  // The trace was set after the log was cleared and before the first request, so entry i of both
  // is the same exchange up to the removal.
  for (size_t i = 0; i < trace.seen.size(); ++i) {
    SCOPED_TRACE(i);
    const Seen &s = trace.seen[i];
    EXPECT_EQ(s.verdict, want[i].verdict);
    EXPECT_EQ(s.command, want[i].command);
    EXPECT_EQ(s.attempt, want[i].attempt);
    EXPECT_EQ(s.station, kStation);
    EXPECT_EQ(Hex(s.request), Hex(log[i].request));
    EXPECT_EQ(Hex(s.reply), Hex(log[i].reply));
    if (i > 0) {
      EXPECT_GE(s.time_us, trace.seen[i - 1].time_us);
    }
  }
}

// Called on the poll thread: the counters may be read from the callback.
void ZENTRIK_CALL ReadCountersInside(const ZentrikDiagExchange *,
                                     void *context) {
  ZentrikDiagCounters c{};
  c.size = sizeof c;
  ZentrikDiagGetCounters(ZENTRIK_DIAG_LINE, &c);
  // Atomic because the poll thread stores it while the test thread reads it.
  static_cast<std::atomic<uint32_t> *>(context)->store(c.requests_sent);
}

TEST_F(DiagTest, TraceOfThePollThreadEndsWhenRemoved) {
  std::atomic<uint32_t> seen{0};
  SetTimeOut(0);
  ASSERT_EQ(ZentrikDiagSetTrace(ReadCountersInside, &seen), 1);
  ASSERT_EQ(StartThread(0), 1);
  EXPECT_TRUE(WaitUntil([&] { return seen >= 5; }));
  ASSERT_EQ(ZentrikDiagSetTrace(nullptr, nullptr), 1);
  // Read after the removal has returned; from then on no call may change it, not even one that was
  // under way.
  const uint32_t last = seen;
  // The line's count goes on without a callback, which shows the thread is still sending and did
  // not merely stop.
  EXPECT_TRUE(WaitUntil(
      [] { return Counters(ZENTRIK_DIAG_LINE).requests_sent >= 10; }));
  zentrik::StopPollAndWait();
  EXPECT_EQ(seen, last);
}

TEST(DiagExports, SharedLibraryExportsTheDiagnostics) {
  // RTLD_NOW makes an unresolved symbol fail here, and RTLD_LOCAL keeps the library's names apart
  // from those linked into the test.
  void *lib = dlopen(ZENTRIK_SO, RTLD_NOW | RTLD_LOCAL);
  // Must be fatal: in glibc a null handle means RTLD_DEFAULT, and the look-ups below would search
  // the test program instead.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"ZentrikDiagGetCounters", "ZentrikDiagResetCounters",
                           "ZentrikDiagSetTrace", "ZentrikDiagVerdictName"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

}  // namespace
