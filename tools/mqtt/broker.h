// The gateway's session with the MQTT broker, on libmosquitto: connects,
// keeps the link, and reconnects with a growing delay when it drops.
// Everything runs on the caller's thread, inside Connect and Serve. The
// handler is called once libmosquitto's callbacks have returned, so that
// what it publishes never runs under the library's own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backoff.h"

struct mosquitto;
struct mosquitto_message;

namespace ztool::mqtt {

struct BrokerOptions {
  std::string host;
  int port = 0;           // 0: 1883, or 8883 with TLS
  std::string client_id;  // empty: the library makes one up
  std::string username;
  std::string password;   // never printed
  std::string cafile;     // non-empty turns TLS on
  int qos = 0;
  std::string will_topic;  // gets a retained "offline" if the link dies
  int keepalive_s = 15;    // a silent link is given up after twice this
};

// Parses HOST[:PORT] (an IPv6 host in brackets) into the options;
// throws std::invalid_argument naming what is wrong.
void ParseBroker(std::string_view text, BrokerOptions& o);

// A failure to reach the broker or to be let in.
struct BrokerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class BrokerLink {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // The broker accepted the session (first time and after a reconnect).
    virtual void Connected() = 0;
    virtual void Message(std::string_view topic, std::string_view payload,
                         bool retained) = 0;
  };

  // Throws BrokerError when TLS cannot be set up with the CA file.
  BrokerLink(const BrokerOptions& o, Handler& h);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Waits up to `limit` for the broker to accept the session; throws
  // BrokerError with the reason when it cannot be reached or refuses.
  // Returns early, not connected, once `stop` is set.
  void Connect(std::chrono::milliseconds limit, const std::atomic<bool>& stop);
  // Serves the link for about `wait`, or less once `wake_fd` (if not -1)
  // becomes readable: sends, receives, keeps alive, and when the link is
  // down tries again once the back-off delay has passed.
  void Serve(std::chrono::milliseconds wait, int wake_fd = -1);
  bool Up() const { return state_ == State::Up; }

  // Silently dropped while the link is down: Connected() republishes.
  void Publish(const std::string& topic, std::string_view payload, bool retain);
  void Subscribe(const std::string& pattern);
  void Unsubscribe(const std::string& pattern);
  // Between Hold(true) and Hold(false) what is published leaves in as few
  // TCP segments as fit: a round of changes costs the network stack once.
  void Hold(bool hold);

  // Sends the retained message (the offline status) and disconnects
  // cleanly, giving up after `limit`.
  void Close(const std::string& topic, std::string_view payload,
             std::chrono::milliseconds limit);

  // Where the session goes, for messages: HOST:PORT.
  std::string Where() const;

 private:
  enum class State { Down, Connecting, Up };
  using Clock = std::chrono::steady_clock;

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  // Starts a connection attempt; false (with the reason) when it failed at once.
  bool Attempt(std::string& why);
  void Failed(const std::string& why);
  // Hands the handler what the callbacks of the last turn collected.
  void Deliver();
  // One turn of the connected link: the mosquitto_loop result code.
  int LoopUp(std::chrono::milliseconds wait, int wake_fd);

  BrokerOptions o_;
  Handler& h_;
  mosquitto* mosq_ = nullptr;
  State state_ = State::Down;
  bool ever_up_ = false;
  std::string refused_;  // the broker's reason when it turned us away
  std::string last_error_;  // the library's last error log line
  int lost_ = 0;             // the link dropped in the last turn: why
  bool connected_ = false;   // accepted in the last turn, not told yet
  struct Incoming {
    std::string topic, payload;
    bool retained;
  };
  std::vector<Incoming> inbox_;
  Backoff backoff_;
  Clock::time_point retry_at_{};
  Clock::time_point attempt_deadline_{};
  int last_mid_ = -1;
  bool last_sent_ = false;
};

}  // namespace ztool::mqtt
