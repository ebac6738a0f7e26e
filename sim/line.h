// The simulator's end of the serial line and the clock that paces it.
#ifndef ZENTRIK_SIM_LINE_H
#define ZENTRIK_SIM_LINE_H

#include <cstdint>
#include <string>

namespace zsim {

// Opens a pty pair in raw mode and returns the master; `slave` gets the
// path to hand out. The slave is not held open, so the library's open is
// the only one.
int OpenPty(std::string& slave);

// Opens a serial device raw 8N1 at `baud`.
int OpenDevice(const std::string& path, int baud);

// The median time from a write on one end of a pty to its reader's wake-up
// on the other, measured on a pair of its own: the kernel hands every pty
// write over in a work item, which a serial line does not do.
int64_t PtyDelayNs();

int64_t NowNs();  // CLOCK_MONOTONIC
void SleepUntil(int64_t ns);

}  // namespace zsim

#endif
