/*
 * Turns every judged exchange attempt into counter updates and, when a function is registered, one
 * trace call. DiagSent must run first for each attempt, because DiagAttempt takes the start time
 * and the request's byte count from what it left behind. The rest comes from the frame globals
 * TxFrame, RxBuf, ByteCount and TryCount, which must still hold that attempt. The counters are
 * atomics that DiagRead can load without a lock, while the start time, the byte count and the
 * trace registration are plain variables that rely on LineLock.
 */
#include "diag.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "diag_state.h"
#include "frame.h"

namespace zentrik {

// The verdicts count in the public order of the counters and names.
static_assert(int(Verdict::Good) == ZENTRIK_DIAG_GOOD);
static_assert(int(Verdict::NoReply) == ZENTRIK_DIAG_NO_REPLY);
static_assert(int(Verdict::Short) == ZENTRIK_DIAG_SHORT_REPLY);
static_assert(int(Verdict::BadPreamble) == ZENTRIK_DIAG_BAD_PREAMBLE);
static_assert(int(Verdict::BadHeadSum) == ZENTRIK_DIAG_BAD_HEADER_CHECKSUM);
static_assert(int(Verdict::BadDataSum) == ZENTRIK_DIAG_BAD_DATA_CHECKSUM);
static_assert(int(Verdict::WrongCode) == ZENTRIK_DIAG_WRONG_REPLY_CODE);
static_assert(int(Verdict::WrongLength) == ZENTRIK_DIAG_WRONG_LENGTH);
static_assert(int(Verdict::OtherStation) == ZENTRIK_DIAG_ANOTHER_STATION);

DiagCounts StationCounts[kDiagStations];
DiagCounts LineCounts;
ZentrikDiagTraceFn TraceFn = nullptr;
void *TraceContext = nullptr;

const char *const kVerdictNames[ZENTRIK_DIAG_VERDICTS] = {
    "good",
    "no_reply",
    "short_reply",
    "bad_preamble",
    "bad_header_checksum",
    "bad_data_checksum",
    "wrong_reply_code",
    "wrong_length",
    "reply_from_another_station"};

uint64_t NowUs() {
  using namespace std::chrono;
  // The steady clock never steps back, so the difference of two stamps cannot go negative and
  // wrap.
  return uint64_t(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch())
          .count());
}

namespace {

// Enough for counters that only have to be whole one by one; no reader may infer from one counter
// that another is already updated.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The request of the attempt under way.
uint64_t sent_at = 0;
int32_t sent_bytes = 0;

// Runs twice per attempt, on the station's record and on the line's. The bytes sent are taken from
// sent_bytes, not from a parameter.
void Count(DiagCounts &c, Verdict v, bool retry, uint32_t rtt,
           int32_t received) {
  c.requests_sent.fetch_add(1, kRelaxed);
  c.verdicts[int(v)].fetch_add(1, kRelaxed);
  if (retry) c.retried_attempts.fetch_add(1, kRelaxed);
  // Failed attempts stay out of the round trip figures, so time spent waiting for a missing reply
  // does not raise the mean.
  if (v == Verdict::Good) {
    c.last_round_trip_us.store(rtt, kRelaxed);
    c.round_trip_sum_us.fetch_add(rtt, kRelaxed);
  }
  c.bytes_sent.fetch_add(uint64_t(sent_bytes), kRelaxed);
  c.bytes_received.fetch_add(uint64_t(received), kRelaxed);
}

}  // namespace

void DiagSent(int32_t bytes) {
  sent_at = NowUs();
  // A negative count becomes 0 here; cast to uint64_t in Count it would add a huge number to
  // bytes_sent.
  sent_bytes = std::max(bytes, 0);
}

void DiagAttempt(Verdict v, bool retry) {
  const uint64_t now = NowUs();
  // Subtracted in 64 bits and capped, so a gap of more than about 71 minutes reads as UINT32_MAX
  // instead of wrapping to a small time.
  const uint32_t rtt = uint32_t(std::min<uint64_t>(now - sent_at, UINT32_MAX));
  const int32_t received = std::clamp(ByteCount, 0, kRxLen);
  // The address is the request's, so a reply naming another station counts against the one asked.
  // A uint8_t cannot exceed 255 and needs no check against the 256 records.
  const uint8_t station = TxFrame[6];
  Count(StationCounts[station], v, retry, rtt, received);
  Count(LineCounts, v, retry, rtt, received);
  // Both records are updated before this point, so a trace function that reads the counters finds
  // its own attempt included.
  if (TraceFn == nullptr) return;
  ZentrikDiagExchange x{};
  x.size = sizeof x;
  x.verdict = uint32_t(v);
  x.time_us = now;
  x.round_trip_us = rtt;
  x.station = station;
  x.command = TxFrame[5];
  x.attempt = retry ? TryCount : 1;
  x.request = TxFrame;
  x.request_len = uint32_t(sent_bytes);
  x.reply = RxBuf;
  x.reply_len = uint32_t(received);
  TraceFn(&x, TraceContext);
}

void DiagPort(PortEvent e) {
  (e == PortEvent::kLost ? LineCounts.port_lost : LineCounts.port_reopened)
      .fetch_add(1, kRelaxed);
}

void DiagRead(const DiagCounts &c, ZentrikDiagCounters *out) {
  out->requests_sent = c.requests_sent.load(kRelaxed);
  // The order must follow the Verdict values, as the loop pairs entry i with verdicts[i].
  uint32_t *verdicts[] = {&out->good_replies,
                          &out->no_reply,
                          &out->short_replies,
                          &out->bad_preamble,
                          &out->bad_header_checksum,
                          &out->bad_data_checksum,
                          &out->wrong_reply_code,
                          &out->wrong_length,
                          &out->reply_from_another_station};
  static_assert(std::size(verdicts) == ZENTRIK_DIAG_VERDICTS);
  for (int i = 0; i < ZENTRIK_DIAG_VERDICTS; ++i)
    *verdicts[i] = c.verdicts[i].load(kRelaxed);
  out->retried_attempts = c.retried_attempts.load(kRelaxed);
  out->last_round_trip_us = c.last_round_trip_us.load(kRelaxed);
  const uint64_t sum = c.round_trip_sum_us.load(kRelaxed);
  // Good round trips of 1000, 2000 and 3000 us give 6000 / 3 = 2000; without a good reply the mean
  // is 0, not a division by zero.
  out->mean_round_trip_us =
      out->good_replies == 0 ? 0 : uint32_t(sum / out->good_replies);
  out->bytes_sent = c.bytes_sent.load(kRelaxed);
  out->bytes_received = c.bytes_received.load(kRelaxed);
  out->port_lost = c.port_lost.load(kRelaxed);
  out->port_reopened = c.port_reopened.load(kRelaxed);
}

void DiagReset(DiagCounts &c) {
  c.requests_sent.store(0, kRelaxed);
  for (auto &v : c.verdicts) v.store(0, kRelaxed);
  c.retried_attempts.store(0, kRelaxed);
  c.last_round_trip_us.store(0, kRelaxed);
  c.round_trip_sum_us.store(0, kRelaxed);
  c.bytes_sent.store(0, kRelaxed);
  c.bytes_received.store(0, kRelaxed);
  c.port_lost.store(0, kRelaxed);
  c.port_reopened.store(0, kRelaxed);
}

}  // namespace zentrik
