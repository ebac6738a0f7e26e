// Port connection and the error register.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform.h"

namespace zentrik {

extern std::atomic<int32_t> hCom;      // open port, 0 = none
extern std::atomic<int32_t> NCOM;      // COM number of the last opening
extern std::atomic<int32_t> StredCOM;  // baud rate of the last opening
extern std::atomic<int32_t> ErrReg;    // last error code

// Held around every exchange on the line and around opening and closing the
// port, so that the poll thread and client calls never overlap on it.
extern std::mutex LineLock;

// The port timeouts every opening sets: a read ends 10 ms after its last
// byte, or after 1 ms per byte asked plus 15 ms.
constexpr plat::Timeouts kLineTimeouts{10, 1, 15, 20, 500};

int32_t IniCom(int32_t ncom, int32_t baud);
int32_t ExitCom();

}  // namespace zentrik
