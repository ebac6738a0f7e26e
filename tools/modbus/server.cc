#include "server.h"

#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace ztool::modbus {
namespace {

constexpr int kMaxConnections = 64;
// A client that stops in the middle of a frame is dropped after this.
constexpr int kByteTimeoutUs = 500'000;
// A client that does not take its answers holds only its own thread.
constexpr timeval kSendTimeout{5, 0};
// How soon a waiting write notices that the server stops.
constexpr auto kStopCheckEvery = std::chrono::milliseconds(100);
constexpr auto kNoPollRetry = std::chrono::milliseconds(10);

void Log(const std::string &what) { std::fprintf(stderr, "zentrik modbus: %s\n", what.c_str()); }

using Context = std::unique_ptr<modbus_t, void (*)(modbus_t *)>;
using Table = std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t *)>;

// Reads and drops `count` bytes that libmodbus left of a frame whose
// function it does not know; false when they do not come in time.
bool Drain(int fd, int count) {
  uint8_t buf[256];
  while (count > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kByteTimeoutUs / 1000) != 1) return false;
    const ssize_t n = recv(fd, buf, size_t(std::min<int>(count, sizeof buf)), 0);
    if (n <= 0) return false;
    count -= int(n);
  }
  return true;
}

// For a function libmodbus does not know it reads only up to the function
// code; the header's length says how much of the frame is left.
bool TakeRestOfUnknown(int fd, const uint8_t *req, int len) {
  if (len < kHeaderLength + 1 || KnownFunction(req[kHeaderLength])) return true;
  const int declared = req[4] << 8 | req[5];
  const int have = len - 6;
  if (declared < 2 || declared > MODBUS_TCP_MAX_ADU_LENGTH - 6 || declared < have) return false;
  return Drain(fd, declared - have);
}

}  // namespace

sigset_t StopSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

bool TakeServerOption(Args &args, ServerOptions &o, std::string_view prefix) {
  const std::string p(prefix);
  std::string v;
  if (args.Option(p + "listen", &v)) {
    o.listen = ParseListen(v, p + "listen");
  } else if (args.Option(p + "allow", &v)) {
    o.allow.push_back(ParseAllow(v));
  } else if (args.Option(p + "word-order", &v)) {
    if (v == "high-first")
      o.handler.order = WordOrder::kHighFirst;
    else if (v == "low-first")
      o.handler.order = WordOrder::kLowFirst;
    else
      throw UsageError(p + "word-order: '" + v + "' is not high-first or low-first");
  } else if (args.Option(p + "write-timeout", &v)) {
    o.write_timeout = std::chrono::milliseconds(Number(v, 1, 3'600'000, p + "write-timeout"));
  } else {
    return false;
  }
  return true;
}

Server::Server(const ServerOptions &o, Map map) : o_(o), map_(std::move(map)) {
  const std::string where = o_.listen.host + " port " + o_.listen.port;
  Context ctx(modbus_new_tcp_pi(o_.listen.host.c_str(), o_.listen.port.c_str()), modbus_free);
  if (!ctx) throw Failure("cannot listen on " + where + ": " + modbus_strerror(errno));
  listen_fd_ = modbus_tcp_pi_listen(ctx.get(), kMaxConnections);
  if (listen_fd_ < 0) throw Failure("cannot listen on " + where + ": " + modbus_strerror(errno));
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(listen_fd_);
    throw Failure(std::string("eventfd: ") + std::strerror(errno));
  }
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &n);
  Log("listening on " + AddressText(a));
}

Server::~Server() {
  {
    std::lock_guard l(busy_mu_);
    stopping_ = true;
  }
  busy_freed_.notify_all();
  Wake();
  if (acceptor_.joinable()) acceptor_.join();
  Reap(true);
  close(wake_fd_);
  close(listen_fd_);
}

void Server::Start() {
  // The stop signals go to the thread that waits for them, not to these
  // (nor to the connection threads, which inherit the mask).
  const sigset_t stop = StopSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  acceptor_ = std::thread([this] { Accept(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Reading Server::Read(int teg) const {
  Reading r{false, 0};
  r.live = ZentrikTegLive(teg, &r.value) == 1;
  return r;
}

void Server::Accept() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (p[1].revents & POLLIN) {
      uint64_t n = 0;
      if (read(wake_fd_, &n, sizeof n) < 0) n = 0;  // a wake-up: only its count goes
    }
    Reap(false);
    if (stopping_ || !(p[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t n = sizeof peer;
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &n, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::string who = AddressText(peer);
    if (!Allowed(o_.allow, peer)) {
      Log(who + ": refused, not in --allow");
      close(fd);
      continue;
    }
    if (connections_.size() >= size_t(kMaxConnections)) {
      Log(who + ": refused, " + std::to_string(kMaxConnections) + " clients are connected");
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    Connection &c = connections_.emplace_back();
    c.fd = fd;
    c.peer = who;
    c.thread = std::thread([this, &c] { Serve(c); });
  }
}

void Server::Reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!all && !it->done) {
      ++it;
      continue;
    }
    // Wakes a thread that waits for a request; it closes nothing itself,
    // so the descriptor cannot be reused under this call.
    if (!it->done) shutdown(it->fd, SHUT_RDWR);
    it->thread.join();
    close(it->fd);
    it = connections_.erase(it);
  }
}

void Server::Serve(Connection &c) {
  // The context only frames the accepted socket; it never connects.
  Context ctx(modbus_new_tcp_pi(o_.listen.host.c_str(), o_.listen.port.c_str()), modbus_free);
  Table table(NewTable(), modbus_mapping_free);
  if (!ctx || !table) {
    Log(c.peer + ": cannot serve: " + modbus_strerror(errno));
    shutdown(c.fd, SHUT_RDWR);
    c.done = true;
    Wake();
    return;
  }
  modbus_set_socket(ctx.get(), c.fd);
  modbus_set_byte_timeout(ctx.get(), 0, kByteTimeoutUs);
  uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  std::string why;  // empty: closed by the client, which needs no line
  while (!stopping_) {
    const int len = modbus_receive(ctx.get(), req);
    if (len < 0) {
      if (errno == ETIMEDOUT)
        why = "dropped: an unfinished frame";
      else if (errno == EMBBADDATA)
        why = "dropped: a frame too long";
      break;
    }
    if (len == 0) continue;
    if (!TakeRestOfUnknown(c.fd, req, len)) {
      why = "dropped: an unfinished frame";
      break;
    }
    const Decision d = Decide(map_, *this, o_.handler, req, len, table.get());
    int sent = 0;
    if (d.kind == Decision::kClose) {
      why = "dropped: not a Modbus/TCP frame";
      break;
    } else if (d.kind == Decision::kException) {
      sent = modbus_reply_exception(ctx.get(), req, d.exception);
    } else if (d.writes.empty()) {
      sent = modbus_reply(ctx.get(), req, len, table.get());
    } else {
      const WriteEnd end = CarryOut(d.writes);
      if (end == WriteEnd::kStopped) break;
      sent = end == WriteEnd::kDone
                 ? modbus_reply(ctx.get(), req, len, table.get())
                 : modbus_reply_exception(ctx.get(), req, MODBUS_EXCEPTION_GATEWAY_TARGET);
    }
    if (sent < 0) {
      why = std::string("dropped: ") + modbus_strerror(errno);
      break;
    }
  }
  if (!why.empty() && !stopping_) Log(c.peer + ": " + why);
  // The client sees the end now; the accept thread closes the descriptor.
  shutdown(c.fd, SHUT_RDWR);
  c.done = true;
  Wake();
}

void Server::Wake() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) Log("cannot wake the accept thread");
}

Server::WriteEnd Server::CarryOut(const std::vector<TagWrite> &writes) {
  const auto deadline = std::chrono::steady_clock::now() + o_.write_timeout;
  {
    std::unique_lock l(busy_mu_);
    const auto free = [&] {
      return stopping_ || std::none_of(writes.begin(), writes.end(),
                                       [&](const TagWrite &w) { return busy_[w.teg]; });
    };
    if (!busy_freed_.wait_until(l, deadline, free)) return WriteEnd::kTimedOut;
    if (stopping_) return WriteEnd::kStopped;
    for (const TagWrite &w : writes) busy_[w.teg] = true;
  }
  struct Release {
    Server &s;
    const std::vector<TagWrite> &writes;
    ~Release() {
      {
        std::lock_guard l(s.busy_mu_);
        for (const TagWrite &w : writes) s.busy_[w.teg] = false;
      }
      s.busy_freed_.notify_all();
    }
  } release{*this, writes};
  for (const TagWrite &w : writes) QueueWrite(w.teg, w.value);
  for (;;) {
    // The count before the look, so that an acknowledgement after it
    // still ends the wait below with its cycle.
    ZentrikPollInfo info{};
    info.size = sizeof info;
    ZentrikPollGetInfo(&info);
    const bool done = std::all_of(writes.begin(), writes.end(),
                                  [](const TagWrite &w) { return GetWriteTeg(w.teg) == 1; });
    if (done) return WriteEnd::kDone;
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || stopping_) {
      for (const TagWrite &w : writes)
        if (GetWriteTeg(w.teg) != 1) StopWriteTeg(w.teg);
      return late ? WriteEnd::kTimedOut : WriteEnd::kStopped;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int wait_ms = int(std::min(left, kStopCheckEvery).count());
    // Without a poll thread (not started yet) the wait returns at once.
    if (ZentrikPollWaitCycle(info.cycles, wait_ms) == 0 && info.running != 1)
      std::this_thread::sleep_for(kNoPollRetry);
  }
}

}  // namespace ztool::modbus
