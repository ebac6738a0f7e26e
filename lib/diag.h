// Line diagnostics: the counters and the trace fed by every exchange
// attempt. Called under LineLock.
#pragma once

#include <cstdint>

#include "reply_check.h"

namespace zentrik {

// The request was handed to the port: `bytes` of TxFrame were written.
void DiagSent(int32_t bytes);
// The attempt was judged; RxBuf holds its ByteCount bytes.
void DiagAttempt(Verdict v, bool retry);

// For the port supervision: the open port went away, or was opened again.
enum class PortEvent { kLost, kReopened };
void DiagPort(PortEvent e);

// Microseconds of the monotonic clock every time stamp of the library uses.
uint64_t NowUs();

}  // namespace zentrik
