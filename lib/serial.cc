#include "serial.h"

#include "platform.h"

namespace zentrik {

std::atomic<int32_t> hCom{0};
std::atomic<int32_t> NCOM{0};
std::atomic<int32_t> StredCOM{0};
std::atomic<int32_t> ErrReg{0};
std::mutex LineLock;

namespace {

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

}  // namespace

int32_t IniCom(int32_t ncom, int32_t baud) {
  std::lock_guard line(LineLock);
  if (ncom != 1 && ncom != 2) return Fail(1);
  if (hCom != 0) return Fail(4);
  const plat::SerialOps &s = *plat::serial;
  int32_t h = s.open(ncom);
  if (h == 0) return Fail(ncom == 1 ? 2 : 3);
  hCom = h;
  NCOM = ncom;
  StredCOM = baud;
  s.get_line(h);
  const char *dcb = DcbFor(baud);
  if (dcb == nullptr) return Fail(5);
  if (!s.build_line(dcb)) return Fail(6);
  if (!s.set_line(h)) return Fail(7);
  plat::Timeouts t;
  if (!s.get_timeouts(h, &t)) return Fail(8);
  t = kLineTimeouts;
  if (!s.set_timeouts(h, &t)) return Fail(9);
  ErrReg = 0;
  return 1;
}

int32_t ExitCom() {
  std::lock_guard line(LineLock);
  int32_t h = hCom;
  if (h == 0) return Fail(10);
  bool closed = plat::serial->close(h);
  hCom = 0;
  return closed ? 1 : 0;
}

}  // namespace zentrik
