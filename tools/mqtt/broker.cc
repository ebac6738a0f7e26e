/*
 * Keeps one libmosquitto client connected to the broker and passes what arrives to a Handler.
 * Connect makes the first connection and throws when it fails; after that the caller runs Serve
 * again and again, which waits, does the socket's work and retries with growing delays, and Close
 * ends the session. The library's callbacks leave the outcome in members, and Connect and Serve
 * act on it once the library has returned.
 */
#include "broker.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace ztool::mqtt {

namespace {

// How long a started attempt may take before it counts as failed.
constexpr std::chrono::seconds kAttemptLimit{10};

void InitLibrary() {
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer within the keep-alive time";
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  // The library's texts are sentences; ours go on after them.
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// Why the socket of a connection attempt failed, or empty while it has
// not. A refused TLS attempt leaves libmosquitto retrying its handshake on
// the dead socket, each turn at once and without an error of its own; its
// first write there has often taken the socket's error already.
std::string SocketFailure(mosquitto* m) {
  // A poll that does not wait; POLLERR and POLLHUP are reported without being asked for. An
  // attempt without a socket counts as not failed.
  pollfd p{mosquitto_socket(m), POLLOUT, 0};
  if (p.fd < 0 || poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) return "";
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
  return error != 0 ? std::strerror(error) : "the connection was refused or closed";
}

}  // namespace

// Takes HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT. Without a port o.port keeps its value, and
// the constructor replaces a 0.
void ParseBroker(std::string_view text, BrokerOptions& o) {
  std::string_view host = text, port;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos)
      throw std::invalid_argument("--broker: no ']' after the IPv6 address");
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw std::invalid_argument("--broker: ':PORT' expected after ']'");
      port = rest.substr(1);
      if (port.empty()) throw std::invalid_argument("--broker: empty port");
    }
  } else if (text.find(':') != text.rfind(':')) {
    throw std::invalid_argument("--broker: an IPv6 address goes in brackets: [ADDRESS]:PORT");
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) throw std::invalid_argument("--broker: empty port");
  }
  if (host.empty()) throw std::invalid_argument("--broker: no host");
  o.host = std::string(host);
  if (!port.empty()) {
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // from_chars stops at the first character that is no digit, so the end check refuses 1883x; a
    // number too big for int comes back in ec.
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
      throw std::invalid_argument("--broker: bad port '" + std::string(port) + "'");
    o.port = p;
  }
}

BrokerLink::BrokerLink(const BrokerOptions& o, Handler& h) : o_(o), h_(h) {
  InitLibrary();
  if (o_.port == 0) o_.port = o_.cafile.empty() ? 1883 : 8883;
  // With no id the library makes one up, which it allows only for a clean session (true). `this`
  // comes back as `self` in the callbacks, so the link must stay at its address.
  mosq_ = mosquitto_new(o_.client_id.empty() ? nullptr : o_.client_id.c_str(), true, this);
  if (mosq_ == nullptr) throw BrokerError("cannot create an MQTT client");
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  // The will has to be set before connecting. The broker publishes it, retained, when the
  // connection ends without a DISCONNECT; 7 is the length of the payload.
  if (!o_.will_topic.empty())
    mosquitto_will_set(mosq_, o_.will_topic.c_str(), 7, "offline", o_.qos, true);
  if (!o_.username.empty())
    mosquitto_username_pw_set(mosq_, o_.username.c_str(),
                              o_.password.empty() ? nullptr : o_.password.c_str());
  if (!o_.cafile.empty()) {
    int rc = mosquitto_tls_set(mosq_, o_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      throw BrokerError("--cafile " + o_.cafile + ": " + ErrorText(rc));
  }
}

BrokerLink::~BrokerLink() { mosquitto_destroy(mosq_); }

std::string BrokerLink::Where() const {
  bool v6 = o_.host.find(':') != std::string::npos;
  return (v6 ? "[" + o_.host + "]" : o_.host) + ":" + std::to_string(o_.port);
}

bool BrokerLink::Attempt(std::string& why) {
  refused_.clear();
  // A reconnect uses the host, port and keep-alive of the earlier connect. Success only means that
  // the attempt has begun; OnConnect tells when the broker has accepted it.
  int rc = ever_up_ ? mosquitto_reconnect_async(mosq_)
                    : mosquitto_connect_async(mosq_, o_.host.c_str(), o_.port, o_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    why = ErrorText(rc);
    return false;
  }
  state_ = State::Connecting;
  attempt_deadline_ = Clock::now() + kAttemptLimit;
  return true;
}

void BrokerLink::Connect(std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
  std::string why;
  if (!Attempt(why)) throw BrokerError(Where() + ": " + why);
  // The log is read only here, for what TLS refused: with a log callback
  // set the library formats a line for every message it sends.
  mosquitto_log_callback_set(mosq_, OnLog);
  auto deadline = Clock::now() + limit;
  while (state_ == State::Connecting && Clock::now() < deadline && !stop) {
    if (const std::string failure = SocketFailure(mosq_); !failure.empty())
      throw BrokerError(Where() + ": " + failure);
    int rc = mosquitto_loop(mosq_, 50, 1);
    if (rc != MOSQ_ERR_SUCCESS && state_ != State::Up) {
      why = refused_.empty() ? ErrorText(rc) : refused_;
      // The library names what TLS refused only in its log.
      if (rc == MOSQ_ERR_TLS && !last_error_.empty()) why += " (" + last_error_ + ")";
      throw BrokerError(Where() + ": " + why);
    }
  }
  mosquitto_log_callback_set(mosq_, nullptr);
  if (state_ == State::Up) Deliver();
  // A stop also returns normally, so the caller must look at it before taking the link as up.
  if (state_ == State::Up || stop) return;
  throw BrokerError(Where() + ": " + (refused_.empty() ? "no answer from the broker" : refused_));
}

// Ends a failed attempt or a lost session and sets when Serve may try again: after 1 s, then 2, 4,
// 8, 16 and 30 s, until OnConnect resets the delay.
void BrokerLink::Failed(const std::string& why) {
  if (state_ == State::Up) std::fprintf(stderr, "zentrik mqtt: lost the broker at %s\n", Where().c_str());
  mosquitto_disconnect(mosq_);
  state_ = State::Down;
  auto delay = backoff_.Next();
  retry_at_ = Clock::now() + delay;
  std::fprintf(stderr, "zentrik mqtt: %s: %s; trying again in %lld s\n", Where().c_str(),
               why.c_str(), static_cast<long long>(delay.count() / 1000));
}

// One turn of the caller's loop. wake_fd is only watched, not read, so the caller has to empty it;
// a negative one is left out.
void BrokerLink::Serve(std::chrono::milliseconds wait, int wake_fd) {
  auto now = Clock::now();
  if (state_ == State::Down && now >= retry_at_) {
    std::string why;
    if (!Attempt(why)) Failed(why);
  } else if (state_ == State::Connecting && now >= attempt_deadline_) {
    Failed("no answer from the broker");
  }
  if (state_ == State::Down || mosquitto_socket(mosq_) < 0) {
    pollfd p{wake_fd, POLLIN, 0};
    poll(&p, wake_fd < 0 ? 0 : 1, int(wait.count()));
    return;
  }
  if (state_ == State::Connecting)
    if (const std::string failure = SocketFailure(mosq_); !failure.empty()) return Failed(failure);
  // While connecting mosquitto_loop waits on its own: in short turns.
  int rc = state_ == State::Up ? LoopUp(wait, wake_fd)
                               : mosquitto_loop(mosq_, int(std::min<int64_t>(wait.count(), 20)), 1);
  // The loop call may return success although OnDisconnect ran in it, so the code is then taken
  // from lost_, which is cleared to count once.
  if (rc == MOSQ_ERR_SUCCESS) rc = lost_;
  lost_ = MOSQ_ERR_SUCCESS;
  if (rc != MOSQ_ERR_SUCCESS && state_ != State::Down)
    Failed(refused_.empty() ? ErrorText(rc) : refused_);
  // Even after a failure, messages that came before it still reach the handler, while Connected
  // waits for a session that is up.
  Deliver();
}

// Runs outside the library's callbacks, so the handler may publish and subscribe. It must not call
// Connect, Serve or Close: their loops can add to inbox_ while it is being walked.
void BrokerLink::Deliver() {
  if (connected_ && state_ == State::Up) {
    connected_ = false;
    h_.Connected();
  }
  for (const Incoming& m : inbox_) h_.Message(m.topic, m.payload, m.retained);
  inbox_.clear();
}

int BrokerLink::LoopUp(std::chrono::milliseconds wait, int wake_fd) {
  // mosquitto_loop also waits on a pipe that gets a byte per message
  // published and gives back one byte per call, which would wake this loop
  // once for every message sent. Once connected (TLS set up too) the socket
  // alone tells when there is work.
  pollfd p[2] = {
      {mosquitto_socket(mosq_), short(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
      {wake_fd, POLLIN, 0}};
  int rc = MOSQ_ERR_SUCCESS;
  // POLLOUT is asked for only with output pending; an idle socket is nearly always writable, and
  // poll would return at once.
  if (poll(p, wake_fd < 0 ? 1 : 2, int(wait.count())) > 0 &&
      (p[0].revents & (POLLIN | POLLERR | POLLHUP)))
    rc = mosquitto_loop_read(mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_))
    rc = mosquitto_loop_write(mosq_, 1);
  // Runs on quiet turns too, since it sends the keep-alive pings.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  return rc;
}

// While the link is not up the message is dropped, not queued; Connected tells the handler that
// publishing works again.
void BrokerLink::Publish(const std::string& topic, std::string_view payload, bool retain) {
  if (state_ != State::Up) return;
  mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(), o_.qos,
                    retain);
}

// TCP_CORK makes the kernel gather small packets into full segments, so a Hold(true) needs a
// Hold(false) after the batch.
void BrokerLink::Hold(bool hold) {
  int fd = mosquitto_socket(mosq_);
  int on = hold ? 1 : 0;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

// Each session is a clean one and starts without subscriptions, so they have to be made again
// after every Connected.
void BrokerLink::Subscribe(const std::string& pattern) {
  if (state_ != State::Up) return;
  mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), o_.qos);
}

void BrokerLink::Unsubscribe(const std::string& pattern) {
  if (state_ != State::Up) return;
  mosquitto_unsubscribe(mosq_, nullptr, pattern.c_str());
}

// Sends a last retained message and then leaves in order, both within the one limit. Messages that
// arrive meanwhile stay in inbox_ undelivered.
void BrokerLink::Close(const std::string& topic, std::string_view payload,
                    std::chrono::milliseconds limit) {
  if (state_ != State::Up) return;
  auto deadline = Clock::now() + limit;
  last_sent_ = false;
  if (mosquitto_publish(mosq_, &last_mid_, topic.c_str(), int(payload.size()), payload.data(),
                        o_.qos, true) == MOSQ_ERR_SUCCESS) {
    while (!last_sent_ && Clock::now() < deadline) {
      if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  mosquitto_disconnect(mosq_);
  // Lets the DISCONNECT packet out; the broker then drops the will.
  while (mosquitto_socket(mosq_) >= 0 && Clock::now() < deadline) {
    if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) break;
  }
  // No retry time is set here: a later Serve would connect again as soon as the old retry_at_ is
  // past.
  state_ = State::Down;
}

void BrokerLink::OnConnect(mosquitto*, void* self, int rc) {
  auto* s = static_cast<BrokerLink*>(self);
  if (rc != 0) {
    // state_ stays as it is; Connect and Serve report this text in place of the loop's error.
    s->refused_ = std::string("refused: ") + mosquitto_connack_string(rc);
    return;
  }
  bool again = s->ever_up_;
  s->state_ = State::Up;
  s->ever_up_ = true;
  s->backoff_.Reset();
  if (again) std::fprintf(stderr, "zentrik mqtt: connected again to %s\n", s->Where().c_str());
  s->connected_ = true;
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* s = static_cast<BrokerLink*>(self);
  // Before the first session Connect reports the failure itself; a clean
  // stop (rc 0) needs no retry.
  if (!s->ever_up_ || rc == 0 || s->state_ == State::Down) {
    s->state_ = State::Down;
    return;
  }
  s->lost_ = rc;  // Serve takes it up
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<BrokerLink*>(self);
  // The payload is copied because the library frees the message after the callback; it goes by its
  // length and may hold zero bytes.
  s->inbox_.push_back(
      {m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
       m->retain});
}

void BrokerLink::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (level == MOSQ_LOG_ERR) static_cast<BrokerLink*>(self)->last_error_ = text;
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid) {
  auto* s = static_cast<BrokerLink*>(self);
  // Other messages finish here too; only the one Close waits for counts.
  if (mid == s->last_mid_) s->last_sent_ = true;
}

}  // namespace ztool::mqtt
