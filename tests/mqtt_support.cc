/*
 * Gives a gateway test its surroundings as real processes: a broker, openssl runs, the gateway
 * itself, and a short-lived child that writes the project file. Waits for the broker, the gateway
 * and that child poll against a deadline, so a hang ends as a failed check. Subscriber works
 * across two threads: libmosquitto's thread appends each message to got_ under mu_ and signals
 * arrived_, and the test thread searches that list. A test needs the simulator running before
 * MakeProject, and the project and the broker before it starts the gateway on them.
 */
#include "mqtt_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "zentrik/zentrik.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits for the child to end: its exit status, -1 on time-out.
int Reap(pid_t pid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    int st = 0;
    // WNOHANG gives 0 while the child still runs. The clock is looked at only after this call, so
    // a child that has already ended is collected even with a limit of zero. Once collected, its
    // pid must not be used again.
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

Broker::Broker(const std::string& extra) : BrokerProcess(extra) { Start(); }

void Broker::Start() {
  Spawn();
  auto end = Clock::now() + std::chrono::seconds(10);
  while (!Accepts(port())) {
    ASSERT_LT(Clock::now(), end) << "mosquitto did not come up:\n" << ReadAll(dir().File("mosquitto.log"));
    // Not 0 means the child has ended, as on a bad configuration: fail now with its log instead of
    // trying the port for the full ten seconds.
    ASSERT_EQ(waitpid(pid(), nullptr, WNOHANG), 0) << "mosquitto ended:\n"
                                                   << ReadAll(dir().File("mosquitto.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MakeCertificates(const std::string& dir) {
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Shell("cd " + dir + " && exec >openssl.log 2>&1 && " +
        "openssl req -x509 " + key + " -keyout ca.key -out ca.crt -days 2 -subj /CN=Test-CA && " +
        "openssl req -x509 " + key + " -keyout other.key -out other.crt -days 2 -subj /CN=Other && " +
        "openssl req " + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 && " +
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext && " +
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial " +
        "-out server.crt -days 2 -extfile san.ext");
}

Subscriber::Subscriber(int port, const std::string& user, const std::string& password) {
  mosquitto_lib_init();
  // Without an id the library makes one up, so several subscribers can share one broker. The
  // callback gets `this`, so the object must stay where it was built.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_message_callback_set(mosq_, OnMessage);
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  EXPECT_EQ(mosquitto_connect(mosq_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
  EXPECT_EQ(mosquitto_loop_start(mosq_), MOSQ_ERR_SUCCESS);
}

Subscriber::~Subscriber() {
  // The disconnect lets the network thread run out; without it the unforced stop would go on
  // waiting. Destroying comes last, when no callback can use the handle.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void Subscriber::Subscribe(const std::string& pattern) {
  EXPECT_EQ(mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1), MOSQ_ERR_SUCCESS);
  // The subscription is in place once a message to ourselves comes back.
  std::string probe = "test/probe/" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
                      "/" + std::to_string(Clock::now().time_since_epoch().count());
  // Sent after the pattern on the same connection, so once the probe is back the pattern has been
  // handled too. The clock in its name keeps the probe of an earlier Subscribe, still in got_,
  // from passing for this one.
  mosquitto_subscribe(mosq_, nullptr, probe.c_str(), 1);
  Publish(probe, "x");
  EXPECT_FALSE(WaitFor(probe).topic.empty());
}

void Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
  EXPECT_EQ(mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(),
                              1, retain),
            MOSQ_ERR_SUCCESS);
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mu_);
  s->got_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen),
                     m->retain});
  s->arrived_.notify_all();
}

Message Subscriber::WaitFor(const std::string& topic,
                            const std::function<bool(const std::string&)>& want,
                            std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  auto end = Clock::now() + limit;
  size_t seen = 0;
  // `seen` outlives each wake-up, so a message is tested once, and those that came before the call
  // are tested before the first wait. A time-out ends the loop only if nothing was added
  // meanwhile; a message that lands right at the limit still counts.
  do {
    for (; seen < got_.size(); ++seen)
      if (got_[seen].topic == topic && (!want || want(got_[seen].payload))) return got_[seen];
  } while (arrived_.wait_until(lock, end) != std::cv_status::timeout || seen < got_.size());
  return {};
}

std::vector<Message> Subscriber::On(const std::string& topic) {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  for (const Message& m : got_)
    if (m.topic == topic) out.push_back(m);
  return out;
}

std::vector<Message> Subscriber::All() {
  std::lock_guard lock(mu_);
  return got_;
}

void Subscriber::Clear() {
  std::lock_guard lock(mu_);
  got_.clear();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::function<bool(const std::string&)> Has(const std::string& part) {
  return [part](const std::string& p) { return p.find(part) != std::string::npos; };
}

GatewayProcess::GatewayProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& cwd) {
  std::vector<std::string> argv = {ZENTRIK_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string err = dir_.File("stderr");
  pid_ = fork();
  if (pid_ == 0) {
    // putenv keeps the pointer, which is fine here as `env` lives until the exec. Only the child's
    // environment changes. On failure the child leaves by _exit, so it runs none of the test
    // program's exit handlers.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::vector<char*> p;
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    execv(p[0], p.data());
    _exit(127);
  }
}

GatewayProcess::~GatewayProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

int GatewayProcess::Stop(int sig, std::chrono::milliseconds limit) {
  // kill with a pid of -1 would signal every process it may, so a gateway already collected must
  // stop here.
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int st = Reap(pid_, limit);
  if (st == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return st;
}

int GatewayProcess::Wait(std::chrono::milliseconds limit) {
  int st = Reap(pid_, limit);
  // After a time-out the pid stays, so the destructor can still kill the child.
  if (st != -1) pid_ = -1;
  return st;
}

std::string GatewayProcess::Stderr() const { return ReadAll(dir_.File("stderr")); }

void MakeProject(zsim::Simulator& sim, const std::vector<int>& stations, const std::string& dir) {
  // In a child, so that every project starts from empty tables.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZENTRIK_COM1", sim.SlavePath().c_str(), 1);
    if (chdir(dir.c_str()) != 0 || Ini_COM(1, 115200) != 1) _exit(1);
    for (int s : stations)
      if (Conf_Kon(s) != 1 || New_Grop(s) != 0) _exit(2);
    // Written into the folder entered above. The port is closed whatever the result, and the
    // statuses 1, 2 and 3 tell the failed step in the assertion's message.
    int saved = SaveFile();
    Exit_COM();
    _exit(saved == 0 ? 0 : 3);
  }
  ASSERT_EQ(Reap(pid, std::chrono::seconds(20)), 0) << "project of the simulated stations";
}

std::vector<std::string> GatewayArgs(const std::string& device, const std::string& project,
                                     int broker_port, const std::vector<std::string>& more) {
  std::vector<std::string> a = {"--device", device, "--baud", "115200", "--project", project,
                                "mqtt", "--broker", "127.0.0.1:" + std::to_string(broker_port),
                                "--interval", "100"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
