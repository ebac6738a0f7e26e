// Figures of the zentrik program: a scan of 64 addresses and a read of 200
// tags, each a whole run of the program against the simulator.
#pragma once

namespace bench {

void ToolRows();

}  // namespace bench
