/*
 * Turns the incoming byte stream into request frames and replies into bytes for the line.
 * RequestReader hunts for a preamble and start byte, then collects the frame until the length in
 * its header is met. Feed does not judge checksums: a completed request is fetched with Take and
 * can be asked through SumsOk. Encode builds the reverse direction with the same chained sums.
 */
#include "sim/frame.h"

#include <numeric>

namespace zsim {
namespace {

constexpr uint8_t kStart = 0x99;
constexpr size_t kHeadLen = 6;      // command, station, 0x80, length lo/hi, checksum
constexpr size_t kMaxPreamble = 8;  // a longer run of 0xFF is kept at this length
constexpr size_t kMaxData = 1024;   // garbage claiming more is dropped, not waited for

// Adds modulo 256; init lets the data sum carry on from the header sum.
uint8_t Sum(std::span<const uint8_t> bytes, uint8_t init = 0) {
  return std::accumulate(bytes.begin(), bytes.end(), init,
                         [](uint8_t a, uint8_t b) { return uint8_t(a + b); });
}

size_t DataLen(const uint8_t* head) { return head[3] | head[4] << 8; }

}  // namespace

std::span<const uint8_t> Request::Data() const {
  return {raw.data() + head + kHeadLen, DataLen(&raw[head])};
}

bool Request::SumsOk() const {
  std::span<const uint8_t> h(&raw[head], 5);
  uint8_t hs = raw[head + 5];
  if (Sum(h) != hs) return false;
  auto data = Data();
  // A frame without data has no second checksum, so the header sum decides alone.
  return data.empty() || Sum(data, hs) == raw.back();
}

bool RequestReader::Feed(uint8_t b, int64_t at) {
  switch (state_) {
    case State::Hunt:
      if (b == 0xFF) {
        // Discards whatever an earlier frame left in raw, so Take must come before the next frame
        // begins.
        rq_.raw.assign(1, b);
        state_ = State::Preamble;
      }
      return false;
    case State::Preamble:
      if (b == kStart) {
        rq_.raw.push_back(b);
        rq_.head = rq_.raw.size();
        need_ = kHeadLen;
        state_ = State::Frame;
      } else if (b != 0xFF) {
        state_ = State::Hunt;
      } else if (rq_.raw.size() < kMaxPreamble) {
        rq_.raw.push_back(b);
      }
      return false;
    case State::Frame: break;
  }
  rq_.raw.push_back(b);
  size_t have = rq_.raw.size() - rq_.head;
  // Five bytes in, both length bytes are there while the header checksum is still to come. A
  // length of 3 raises need_ from 6 to 10: header, data and data checksum.
  if (have == 5) {
    size_t n = DataLen(&rq_.raw[rq_.head]);
    if (n > kMaxData) {
      state_ = State::Hunt;
      return false;
    }
    if (n > 0) need_ += n + 1;
  }
  if (have < need_) return false;
  rq_.end = at;
  state_ = State::Hunt;
  return true;
}

// Valid once after Feed returns true, since the request is moved out.
Request RequestReader::Take() { return std::move(rq_); }

std::vector<uint8_t> Encode(const Reply& r, uint8_t station, int preamble) {
  size_t n = r.data.size();
  std::vector<uint8_t> out(preamble, 0xFF);
  out.push_back(kStart);
  size_t head = out.size();
  out.insert(out.end(), {r.code, 0, station, uint8_t(n), uint8_t(n >> 8)});
  uint8_t hs = Sum({&out[head], 5});
  out.push_back(hs);
  if (n > 0) {
    out.insert(out.end(), r.data.begin(), r.data.end());
    // Seeded with hs, so this sum covers the header as well, matching SumsOk.
    out.push_back(Sum(r.data, hs));
  }
  return out;
}

}  // namespace zsim
