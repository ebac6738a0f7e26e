// Port connection and the error register.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform.h"

namespace zentrik {

extern std::atomic<int32_t> hCom;      // open port, 0 = none
extern std::atomic<int32_t> NCOM;      // COM number of the last opening
extern std::atomic<int32_t> StredCOM;  // baud rate of the last opening
extern std::atomic<int32_t> ErrReg;    // last error code

// A lock that serves its waiters in the order they came: a client's import,
// taking the line one request at a time, and the poll thread take turns
// rather than one starving the other.
class TurnLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable turn_;
  uint32_t next_ = 0;     // ticket of the next to come
  uint32_t serving_ = 0;  // ticket of the holder
};

// Held around every exchange on the line and around opening and closing the
// port, so that the poll thread and client calls never overlap on it.
// Never destroyed: the unload path at process exit may still need it.
extern TurnLock &LineLock;

// Longest time between two attempts to reopen a lost port; tests shorten
// it.
extern std::atomic<int32_t> RetryMs;

using plat::kLineTimeouts;

int32_t IniCom(int32_t ncom, int32_t baud);
int32_t ExitCom();

// A port is lost when its device went away under it (a hang-up or an I/O
// error): it is closed at once, hCom reads 0, and it is reopened with the
// settings of the Ini_COM that opened it until that works or Exit_COM or
// Ini_COM takes over.

// Under LineLock, after an exchange on h: notes a loss of the device.
void NoteLoss(int32_t h);
// Under LineLock: notes a hang-up of the open port and, while the port is
// lost, reopens it when an attempt is due.
void KeepPort();
// ZENTRIK_PORT_CLOSED, _OPEN or _LOST.
int32_t PortState();
// Milliseconds until the next attempt to reopen the lost port (0 when one
// is due); -1 when no port is lost.
int32_t UntilRetry();

}  // namespace zentrik
