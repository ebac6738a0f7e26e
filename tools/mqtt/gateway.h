// The gateway between the library's tag table and the MQTT broker: it
// publishes the tags' values and the stations' availability, and queues the
// writes it is sent. Runs on one thread beside the library's poll thread,
// which wakes it at the end of each cycle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker.h"
#include "messages.h"
#include "poller.h"
#include "topics.h"
#include "zentrik/zentrik_poll.h"

namespace ztool::mqtt {

struct GatewayOptions {
  std::string prefix = "zentrik";
  std::string discovery;  // Home Assistant discovery prefix; empty: none
  bool read_only = false;
  bool batch = false;     // one object per station instead of per tag
  int interval_ms = 500;  // the poll period
  std::chrono::milliseconds write_timeout{5000};
};

class Gateway : public BrokerLink::Handler {
 public:
  // Takes the tags of the loaded project from the library.
  Gateway(const GatewayOptions& g, const BrokerOptions& b);
  ~Gateway() override;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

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
    std::string batch_topic;
    std::vector<int> tags;  // places in tags_
    bool online = false;
  };
  struct Pending {
    Clock::time_point deadline;
    std::string result_topic;
  };
  struct Result {
    std::string topic, payload;
  };

  // How long the broker link may be served before the gateway looks again.
  std::chrono::milliseconds NextWait() const;
  // The poll thread's cycle function: wakes the gateway's thread.
  static void ZENTRIK_CALL OnCycle(uint32_t cycles, void* self);
  bool TakeWake();
  void CycleEnded();
  bool StationOnline(const Station& s) const;
  void PublishValue(const Tag& t, const std::string& time);
  void PublishBatch(const Station& s, const std::string& time);
  void PublishStation(const Station& s);
  void PublishAll();
  void CheckWrites();
  void Answer(const std::string& result_topic, const std::string& payload);
  void SendResults();
  // The retained topics the gateway publishes; others of its own shapes
  // under its prefixes are left over from an earlier project.
  std::set<std::string> OwnTopics() const;
  void Sweep(std::string_view topic, std::string_view payload);
  void EndSweep();
  void PrintUp();

  GatewayOptions o_;
  std::string where_;
  std::vector<Tag> tags_;
  std::vector<Station> stations_;
  std::map<std::pair<int, std::string>, int> by_level_;  // (station, level) -> place
  std::map<int, Pending> pending_;                        // tag index -> write
  std::deque<Result> unsent_;  // write results while the broker is away
  int dropped_results_ = 0;
  std::vector<Discovery> discovery_;
  std::string payload_;         // reused for every value message
  int wake_ = -1;               // eventfd the cycle function writes to
  Poller poller_;
  bool ready_ = false;  // the first poll cycle is over
  bool said_up_ = false;
  bool swept_ = false;  // left-overs were looked for
  bool sweeping_ = false;
  Clock::time_point sweep_until_{};
  std::vector<std::string> left_over_;
  BrokerLink broker_;   // last: its callbacks use the members above
};

}  // namespace ztool::mqtt
