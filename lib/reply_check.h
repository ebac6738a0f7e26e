// The verdict on one reply, for every exchange alike. Internal to the
// library: callers map a verdict onto their own attempt rules.
#pragma once

#include <cstdint>

namespace zentrik {

enum class Verdict : uint8_t {
  Good,
  NoReply,       // not a byte arrived
  Short,         // fewer bytes than the exchange's minimum
  BadPreamble,   // no 0xFF first, or no start byte after one to four (11, 12)
  BadHeadSum,    // header checksum wrong or not received (13)
  BadDataSum,    // data checksum wrong or not received (16)
  WrongCode,     // not the reply code asked for
  WrongLength,   // data length other than the exchange takes
  OtherStation,  // H2 is not the address the request went to
};

// What an exchange takes as its reply. The checks run in the order of the
// fields; the first failure is the verdict.
struct ReplyWant {
  int min;             // bytes received at least
  uint8_t code;        // ReplyData or ReplyAck
  int station;         // the H2 asked for, or -1 to take any (the ping)
  bool data;           // run the data checksum
  int min_len = 0;     // data length accepted, inclusive
  int max_len = 0xFFFF;
};

// Judges RxBuf[0 .. ByteCount) and sets HeadPos; the preamble and checksum
// failures leave their codes in ErrReg, the others leave it alone.
Verdict Judge(const ReplyWant &want);

}  // namespace zentrik
