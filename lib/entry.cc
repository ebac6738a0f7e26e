#include "platform.h"
#include "poll_engine.h"
#include "serial.h"

namespace zentrik {

// The poll thread is stopped and waited for before the port closes under
// it; with no port open this only notes code 10, as Exit_COM does.
void OnUnload() {
  StopPollAndWait();
  ExitCom();
}

}  // namespace zentrik
