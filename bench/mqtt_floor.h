// The floor under the gateway's CPU: a minimal program on libmosquitto
// that publishes the messages the gateway would, to the same broker, and
// does nothing else.
#pragma once

#include <chrono>

#include "child.h"

namespace bench {

// A child process publishing `tags` retained value messages to
// floor/1/C0.. in a burst, one burst every `every`, until it is ended.
Child FloorPublisher(int broker_port, int tags, std::chrono::microseconds every);

}  // namespace bench
