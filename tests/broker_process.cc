/*
 * Writes the mosquitto configuration once, then forks and kills the broker against it; port and
 * configuration outlive a kill, so Spawn after Kill restarts it at the same address.
 */
#include "broker_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

BrokerProcess::BrokerProcess(const std::string& extra) : port_(FreePort()) {
  std::ofstream conf(dir_.File("mosquitto.conf"));
  conf << "persistence false\n"
       << "log_dest file " << dir_.File("mosquitto.log") << "\n"
       // Started as root it would switch to its own user, who cannot read
       // the caller's files.
       << "user " << getpwuid(getuid())->pw_name << "\n"
       << "listener " << port_ << " 127.0.0.1\n"
       << extra;
}

BrokerProcess::~BrokerProcess() { Kill(); }

void BrokerProcess::Spawn() {
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("mosquitto", "mosquitto", "-c", dir_.File("mosquitto.conf").c_str(), nullptr);
    // Reached only when exec fails; skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
}

void BrokerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Lets a second Kill, such as the destructor's, return early instead of signalling a reaped pid.
  pid_ = -1;
}

int BrokerProcess::FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks an unused port, which getsockname reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}
