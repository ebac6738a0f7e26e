// Figures of the MQTT gateway, each a run of `zentrik mqtt` against the
// simulator and a mosquitto broker of its own: the latency of a change to
// its message, and the gateway's CPU and memory while every tag changes.
#pragma once

namespace bench {

void MqttRows();

}  // namespace bench
