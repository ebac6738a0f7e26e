// The gateway between the library's tag table and the MQTT broker: it
// publishes the tags' values and the stations' availability, and queues the
// writes it is sent. Runs on one thread beside the library's poll thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker.h"
#include "poller.h"
#include "topics.h"

namespace ztool::mqtt {

struct GatewayOptions {
  std::string prefix = "zentrik";
  std::string discovery;  // Home Assistant discovery prefix; empty: none
  bool read_only = false;
  int interval_ms = 500;  // the poll period
  std::chrono::milliseconds write_timeout{5000};
};

class Gateway : public BrokerLink::Handler {
 public:
  // Takes the tags of the loaded project from the library.
  Gateway(const GatewayOptions& g, const BrokerOptions& b);

  // Starts polling, connects (throws BrokerError when the broker cannot be
  // reached at first), then serves until `stop` is set and says goodbye.
  // The poll thread stops when the gateway is destroyed.
  void Run(const std::atomic<bool>& stop);

  void Connected() override;
  void Message(std::string_view topic, std::string_view payload, bool retained) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Tag {
    TagTopic topic;
    std::string state_topic;
    int type;
    int position;  // in its station's group
    bool polled;
    // What went out last.
    bool good = false;
    uint32_t bits = 0;
  };
  struct Station {
    int addr;
    std::string status_topic;
    std::vector<int> tags;  // places in tags_
    bool online = false;
  };
  struct Pending {
    Clock::time_point deadline;
    std::string result_topic;
  };

  // How long the broker link may be served before the next sample.
  std::chrono::milliseconds NextWait() const;
  void Sample();
  bool StationOnline(const Station& s) const;
  void PublishValue(const Tag& t, const std::string& time);
  void PublishStation(const Station& s);
  void PublishAll();
  void CheckWrites();
  void Answer(const std::string& result_topic, const std::string& payload);

  GatewayOptions o_;
  std::vector<Tag> tags_;
  std::vector<Station> stations_;
  std::map<std::pair<int, std::string>, int> by_level_;  // (station, level) -> place
  std::map<int, Pending> pending_;                        // tag index -> write
  Poller poller_;
  bool ready_ = false;  // the first poll cycle is over
  std::optional<Clock::time_point> ended_at_;  // a cycle's end seen then
  Clock::time_point rest_until_{};             // the poll thread sleeps until about then
  BrokerLink broker_;   // last: its callbacks use the members above
};

}  // namespace ztool::mqtt
