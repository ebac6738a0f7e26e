#include "serial.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "diag.h"
#include "platform.h"
#include "tags.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_port.h"

namespace zentrik {

std::atomic<int32_t> hCom{0};
std::atomic<int32_t> NCOM{0};
std::atomic<int32_t> StredCOM{0};
std::atomic<int32_t> ErrReg{0};
namespace {
alignas(TurnLock) unsigned char line_lock[sizeof(TurnLock)];
}  // namespace
TurnLock &LineLock = *new (line_lock) TurnLock;
std::atomic<int32_t> RetryMs{500};

void TurnLock::lock() {
  std::unique_lock l(m_);
  const uint32_t me = next_++;
  turn_.wait(l, [&] { return serving_ == me; });
}

void TurnLock::unlock() {
  {
    std::lock_guard l(m_);
    ++serving_;
  }
  turn_.notify_all();
}

namespace {

// The lost port and when it was last tried; the settings below are those
// of the Ini_COM that opened it. Written under LineLock only.
std::atomic<bool> lost{false};
std::atomic<uint32_t> last_try{0};
// The wait before the next attempt: short at first, as a replugged adapter
// is often back at once, then doubling up to RetryMs.
std::atomic<int32_t> retry_gap{0};
constexpr int32_t kFirstRetryMs = 25;
int32_t open_ncom = 0;
int32_t open_baud = 0;

bool KnownBaud(int32_t baud) {
  return std::find(std::begin(plat::kBaudRates), std::end(plat::kBaudRates),
                   baud) != std::end(plat::kBaudRates);
}

int32_t Fail(int32_t code) {
  ErrReg = code;
  return 0;
}

// The steps of Ini_COM after the opening: the error code, 0 when all went.
int32_t Configure(int32_t h, int32_t baud) {
  const plat::SerialOps &s = *plat::serial;
  s.get_line(h);
  if (!KnownBaud(baud)) return ZENTRIK_ERR_BAUD;
  if (!s.build_line(baud)) return ZENTRIK_ERR_BUILD_LINE;
  if (!s.set_line(h)) return ZENTRIK_ERR_SET_LINE;
  plat::Timeouts t;
  if (!s.get_timeouts(h, &t)) return ZENTRIK_ERR_GET_TIMEOUTS;
  t = kLineTimeouts;
  if (!s.set_timeouts(h, &t)) return ZENTRIK_ERR_SET_TIMEOUTS;
  return ZENTRIK_OK;
}

}  // namespace

int32_t IniCom(int32_t ncom, int32_t baud) {
  std::lock_guard line(LineLock);
  if (ncom != 1 && ncom != 2) return Fail(ZENTRIK_ERR_NCOM);
  if (hCom != 0) return Fail(ZENTRIK_ERR_PORT_OPEN);
  // A lost port reads 0 and opens here as a closed one; while its device
  // is still missing the attempts to reopen it go on.
  int32_t h = plat::serial->open(ncom);
  if (h == 0)
    return Fail(ncom == 1 ? ZENTRIK_ERR_OPEN_COM1 : ZENTRIK_ERR_OPEN_COM2);
  plat::ClearPortError();
  lost = false;
  hCom = h;
  NCOM = ncom;
  StredCOM = baud;
  open_ncom = ncom;
  open_baud = baud;
  const int32_t code = Configure(h, baud);
  ErrReg = code;
  return code == ZENTRIK_OK ? 1 : 0;
}

int32_t ExitCom() {
  std::lock_guard line(LineLock);
  int32_t h = hCom;
  if (h == 0 && lost) {
    // Closed when it was lost; only the attempts to reopen it end.
    lost = false;
    return 1;
  }
  if (h == 0) return Fail(ZENTRIK_ERR_NO_PORT);
  bool closed = plat::serial->close(h);
  hCom = 0;
  return closed ? 1 : 0;
}

void NoteLoss(int32_t h) {
  if (h == 0 || h != hCom || !plat::serial->lost(h)) return;
  // Before the port reads as lost, so that no client sees a lost port
  // beside a value read as good.
  AllTegsBad();
  // Closed at once: a replugged adapter then comes back under its old name.
  plat::serial->close(h);
  hCom = 0;
  last_try = plat::NowMs();
  retry_gap = std::min<int32_t>(kFirstRetryMs, RetryMs);
  lost = true;
  DiagPort(PortEvent::kLost);
}

void KeepPort() {
  NoteLoss(hCom);
  if (UntilRetry() != 0) return;
  last_try = plat::NowMs();
  const int32_t h = plat::serial->open(open_ncom);
  if (h == 0) {
    retry_gap = std::min<int32_t>(retry_gap * 2, RetryMs);
    return;
  }
  // Set up as the last Ini_COM left it, even where that stopped short.
  Configure(h, open_baud);
  lost = false;
  hCom = h;
  DiagPort(PortEvent::kReopened);
}

int32_t PortState() {
  if (hCom != 0) return ZENTRIK_PORT_OPEN;
  return lost ? ZENTRIK_PORT_LOST : ZENTRIK_PORT_CLOSED;
}

int32_t UntilRetry() {
  if (!lost) return -1;
  const int32_t since = int32_t(plat::NowMs() - last_try);
  const int32_t retry = retry_gap;
  return since >= retry || since < 0 ? 0 : retry - since;
}

}  // namespace zentrik
