// Frames on the line, from the stations' point of view: requests come in,
// replies go out.
#ifndef ZENTRIK_SIM_FRAME_H
#define ZENTRIK_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zsim {

enum Command : uint8_t { kPing = 0xC0, kRead = 0xC1, kWrite = 0xC3, kConfig = 0xC6 };
enum ReplyCode : uint8_t { kData = 2, kAck = 4 };

// Preamble length of a healthy reply.
inline constexpr int kFullPreamble = 4;

// A whole request frame as read, preamble included.
struct Request {
  std::vector<uint8_t> raw;
  size_t head = 0;    // index of the command byte
  int64_t end = 0;    // monotonic ns when its last byte was read

  uint8_t Cmd() const { return raw[head]; }
  uint8_t Station() const { return raw[head + 1]; }
  std::span<const uint8_t> Data() const;
  bool SumsOk() const;
};

// Assembles requests from the byte stream, skipping anything before a 0x99
// that follows at least one 0xFF.
class RequestReader {
 public:
  // Takes a byte read at `at`; true when it completes a frame (see Take).
  bool Feed(uint8_t b, int64_t at);
  Request Take();
  bool Partial() const { return state_ != State::Hunt; }
  void Reset() { state_ = State::Hunt; }

 private:
  enum class State { Hunt, Preamble, Frame };
  State state_ = State::Hunt;
  Request rq_;
  size_t need_ = 0;  // bytes from the command byte on
};

struct Reply {
  uint8_t code;
  std::vector<uint8_t> data;
};

// The reply frame with `preamble` 0xFF bytes in front.
std::vector<uint8_t> Encode(const Reply& r, uint8_t station, int preamble);

}  // namespace zsim

#endif
