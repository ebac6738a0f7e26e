// The trend's sampling at a monitor tick: every tag of the project, read
// with the getters the monitor reads it with.
#pragma once

#include <cstdint>
#include <vector>

#include "trend_history.h"

// The project's tags by tag index, names decoded.
std::vector<TrendTag> ProjectTags();

// A new tick at this time: a Boolean as 0 or 1, an Integer as a 16-bit and a
// Timer as a 32-bit signed number, a Float as it is; a tag that is not
// polled or whose last read failed stays not good.
void SampleTags(TrendHistory& history, int64_t time_ms);
