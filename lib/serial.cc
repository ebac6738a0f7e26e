#include "serial.h"

#include "platform.h"

namespace zentrik {

std::atomic<int32_t> hCom{0};
std::atomic<int32_t> NCOM{0};
std::atomic<int32_t> StredCOM{0};
std::atomic<int32_t> ErrReg{0};
std::mutex LineLock;
std::atomic<int32_t> RetryMs{1000};

namespace {

// The lost port and when it was last tried; the settings below are those
// of the Ini_COM that opened it. Written under LineLock only.
std::atomic<bool> lost{false};
std::atomic<uint32_t> last_try{0};
int32_t open_ncom = 0;
int32_t open_baud = 0;

const char *DcbFor(int32_t baud) {
  switch (baud) {
    case 9600: return "baud=9600 parity=N data=8 stop=1";
    case 19200: return "baud=19200 parity=N data=8 stop=1";
    case 38400: return "baud=38400 parity=N data=8 stop=1";
    case 57600: return "baud=57600 parity=N data=8 stop=1";
    case 115200: return "baud=115200 parity=N data=8 stop=1";
    default: return nullptr;
  }
}

int32_t Fail(int32_t code) {
  ErrReg = code;
  return 0;
}

// The steps of Ini_COM after the opening: the error code, 0 when all went.
int32_t Configure(int32_t h, int32_t baud) {
  const plat::SerialOps &s = *plat::serial;
  s.get_line(h);
  const char *dcb = DcbFor(baud);
  if (dcb == nullptr) return 5;
  if (!s.build_line(dcb)) return 6;
  if (!s.set_line(h)) return 7;
  plat::Timeouts t;
  if (!s.get_timeouts(h, &t)) return 8;
  t = kLineTimeouts;
  if (!s.set_timeouts(h, &t)) return 9;
  return 0;
}

}  // namespace

int32_t IniCom(int32_t ncom, int32_t baud) {
  std::lock_guard line(LineLock);
  if (ncom != 1 && ncom != 2) return Fail(1);
  if (hCom != 0) return Fail(4);
  // A lost port reads 0 and opens here as a closed one; while its device
  // is still missing the attempts to reopen it go on.
  int32_t h = plat::serial->open(ncom);
  if (h == 0) return Fail(ncom == 1 ? 2 : 3);
  lost = false;
  hCom = h;
  NCOM = ncom;
  StredCOM = baud;
  open_ncom = ncom;
  open_baud = baud;
  const int32_t code = Configure(h, baud);
  ErrReg = code;
  return code == 0 ? 1 : 0;
}

int32_t ExitCom() {
  std::lock_guard line(LineLock);
  int32_t h = hCom;
  if (h == 0 && lost) {
    // Closed when it was lost; only the attempts to reopen it end.
    lost = false;
    return 1;
  }
  if (h == 0) return Fail(10);
  bool closed = plat::serial->close(h);
  hCom = 0;
  return closed ? 1 : 0;
}

void NoteLoss(int32_t h) {
  if (h == 0 || h != hCom || !plat::serial->lost(h)) return;
  // Closed at once: a replugged adapter then comes back under its old name.
  plat::serial->close(h);
  hCom = 0;
  last_try = plat::NowMs();
  lost = true;
}

void KeepPort() {
  NoteLoss(hCom);
  if (UntilRetry() != 0) return;
  last_try = plat::NowMs();
  const int32_t h = plat::serial->open(open_ncom);
  if (h == 0) return;
  // Set up as the last Ini_COM left it, even where that stopped short.
  Configure(h, open_baud);
  lost = false;
  hCom = h;
}

int32_t UntilRetry() {
  if (!lost) return -1;
  const int32_t since = int32_t(plat::NowMs() - last_try);
  const int32_t retry = RetryMs;
  return since >= retry || since < 0 ? 0 : retry - since;
}

}  // namespace zentrik
