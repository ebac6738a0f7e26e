// The Modbus/TCP server: a thread that accepts clients and one thread per
// connection, so that a write waiting for its station holds up no one
// else. Reads are answered from the polled values; writes are queued in the
// library and answered once the station acknowledged them.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "address.h"
#include "args.h"
#include "handler.h"
#include "map.h"

namespace ztool::modbus {

struct ServerOptions {
  ListenAddress listen;  // empty: not given
  std::vector<AllowRule> allow;
  HandlerOptions handler;
  std::chrono::milliseconds write_timeout{4000};
};

// Takes one of the server's options when it comes next: PREFIXlisten,
// PREFIXallow, PREFIXword-order, PREFIXwrite-timeout, with `prefix` "--"
// for the modbus command and "--modbus-" beside the MQTT gateway.
bool TakeServerOption(Args &args, ServerOptions &o, std::string_view prefix);

// SIGTERM and SIGINT, which stop the server's command.
sigset_t StopSignals();

class Server : private TagSource {
 public:
  // Listens at once; throws Failure when it cannot.
  Server(const ServerOptions &o, Map map);
  // Stops serving: open writes are withdrawn, connections closed.
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Starts accepting clients, on a thread of its own.
  void Start();

 private:
  struct Connection {
    int fd;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  enum class WriteEnd { kDone, kTimedOut, kStopped };

  Reading Read(int teg) const override;
  void Accept();
  void Reap(bool all);
  void Wake();  // the accept thread, to reap or to stop
  void Serve(Connection &c);
  WriteEnd CarryOut(const std::vector<TagWrite> &writes);

  ServerOptions o_;
  Map map_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that wakes the accept loop
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::list<Connection> connections_;  // the accept thread's
  // One write at a time per tag: a second one waits until the first is
  // done, so that each reaches the station.
  std::mutex busy_mu_;
  std::condition_variable busy_freed_;
  bool busy_[kTableTags] = {};
};

}  // namespace ztool::modbus
