// Test seam of the poll engine, not part of the exported interface.
#pragma once

namespace zentrik {

// Called on the poll thread when a collected batch is about to be sent,
// before LineLock is taken; tests change the tables there.
extern void (*BeforeBatchSend)();

}  // namespace zentrik
