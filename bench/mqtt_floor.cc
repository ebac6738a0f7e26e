/*
 * Forks off a client that connects to the broker, reports ready with one byte, then alternates
 * bursts of messages with waits in poll. One thread does both publishing and socket work, so the
 * mosquitto_loop_* calls after each wait are what keep the connection going.
 */
#include "mqtt_floor.h"

#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

Child FloorPublisher(int broker_port, int tags, std::chrono::microseconds every) {
  return Child([=](int ready) {
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (mosquitto_connect(m, "127.0.0.1", broker_port, 30) != MOSQ_ERR_SUCCESS) {
      if (Clock::now() > end) throw std::runtime_error("floor: no broker");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> topics;
    for (int i = 0; i < tags; ++i) topics.push_back("floor/1/C" + std::to_string(i));
    if (write(ready, "\n", 1) != 1) throw std::runtime_error("floor: cannot report");
    // The gateway's message: a changing value and a time stamp.
    char payload[128];
    uint32_t value = 0;
    auto next = Clock::now();
    for (;;) {
      if (Clock::now() >= next) {
        for (const std::string& t : topics) {
          // The counter runs on across topics and bursts, so no two successive messages on a topic
          // are equal.
          const int n = std::snprintf(payload, sizeof payload,
                                      "{\"value\":%u,\"good\":true,\"type\":\"Timer\","
                                      "\"time\":\"2026-01-01T00:00:00.000Z\"}",
                                      ++value);
          mosquitto_publish(m, nullptr, t.c_str(), n, payload, 0, true);
        }
        // Counted from the last due time, not from now, so a late burst does not shift the later
        // ones.
        next += every;
      }
      // Waits on the socket alone, as the gateway does, until the next burst.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      // POLLOUT is asked for only while output is pending; a writable socket would otherwise end
      // each wait at once.
      pollfd p{mosquitto_socket(m), short(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0};
      if (poll(&p, 1, int(std::max<int64_t>(left.count(), 0))) > 0 && (p.revents & POLLIN))
        mosquitto_loop_read(m, 1);
      if (mosquitto_want_write(m)) mosquitto_loop_write(m, 1);
      mosquitto_loop_misc(m);
    }
  });
}

}  // namespace bench
