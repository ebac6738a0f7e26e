// The tag value interface: last values, queued writes, client variables.
#pragma once

#include <cstdint>

namespace zentrik {

// Queues `value` for the tag (all of its bits, the caller has cut it).
void QueueWrite(int teg, uint32_t value);
void StopWrite(int teg);
// Registers a client variable, or a flag when `flag` is set; nullptr
// removes the registration.
void Register(int teg, void *addr, bool flag);

}  // namespace zentrik
