// Fixtures of the gateway tests: a mosquitto broker of the test's own on a
// loopback port, a subscriber on libmosquitto, the gateway as a child
// process, and a project file made from simulated stations.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "broker_process.h"
#include "sim/simulator.h"
#include "temp_dir.h"

struct mosquitto;

// Runs a shell command; fails the test when it does not exit 0.
void Shell(const std::string& command);

// The broker, up and accepting once constructed.
class Broker : public BrokerProcess {
 public:
  // `extra` goes into the configuration after the plain listener.
  explicit Broker(const std::string& extra = "allow_anonymous true\n");
  // Starts it (again) and waits until it accepts.
  void Start();
  using BrokerProcess::pid;  // to stop it without closing its links
};

// A CA, a server certificate for 127.0.0.1 signed by it, and another CA
// that signed nothing, made with openssl in `dir`.
void MakeCertificates(const std::string& dir);

struct Message {
  std::string topic;
  std::string payload;
  bool retained;
};

class Subscriber {
 public:
  explicit Subscriber(int port, const std::string& user = "", const std::string& password = "");
  ~Subscriber();
  void Subscribe(const std::string& pattern);
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);
  // The first message on the topic since the last Clear whose payload
  // satisfies `want` (any, when empty), waited for up to `limit`; empty
  // topic in the result when none came.
  Message WaitFor(const std::string& topic, const std::function<bool(const std::string&)>& want = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<Message> On(const std::string& topic);
  std::vector<Message> All();
  void Clear();

 private:
  static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* m);
  mosquitto* mosq_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<Message> got_;
};

// Polls `done` every 10 ms until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A payload predicate: the text holds `part`.
std::function<bool(const std::string&)> Has(const std::string& part);

// The gateway: `zentrik` with the given arguments, stderr kept in a file.
class GatewayProcess {
 public:
  // Runs in `cwd` when given, else in the test's own folder.
  GatewayProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::string& cwd = "");
  ~GatewayProcess();
  // Sends the signal and waits for the exit: the exit status (-1 when it
  // did not end within `limit`; it is then killed).
  int Stop(int sig = 15, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for it to end by itself: the exit status, -1 on time-out.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_;
};

// Saves a project of the stations' groups (served by `sim`) in `dir`.
void MakeProject(zsim::Simulator& sim, const std::vector<int>& stations, const std::string& dir);

// The broker and gateway arguments most tests share.
std::vector<std::string> GatewayArgs(const std::string& device, const std::string& project,
                                     int broker_port, const std::vector<std::string>& more = {});
