// Values on a noisy line: the share of time the tags of three stations
// read good while requests are lost or replies damaged, beside what those
// faults must cost.
#pragma once

namespace bench {

void NoisyRows();

}  // namespace bench
