/*
 * Opens the descriptors that carry the simulated line, puts them in raw mode, and supplies the
 * monotonic clock used to time them. OpenPty and OpenDevice pass a new descriptor through MakeRaw
 * and hand it to the caller, who must close it; when setup fails they close it themselves and
 * throw. PtyDelayNs times a throwaway pair from OpenPty with NowNs, and SleepUntil takes deadlines
 * on that same clock.
 */
#include "sim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace zsim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

speed_t Speed(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
  }
  throw std::invalid_argument("unsupported baud rate " + std::to_string(baud));
}

// On a pty master this sets the slave's modes too, so the library's first
// open already sees a raw line.
void MakeRaw(int fd, speed_t speed, const std::string& what) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(what);
  cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(what);
}

}  // namespace

int OpenPty(std::string& slave) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("posix_openpt");
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    // close may overwrite errno, which Fail still has to turn into the message.
    int e = errno;
    close(fd);
    errno = e;
    Fail("pty setup");
  }
  slave = name;
  try {
    MakeRaw(fd, B115200, "pty modes");
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

int64_t PtyDelayNs() {
  std::string path;
  const int master = OpenPty(path);
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::vector<int64_t> trips;
  constexpr int kTrips = 15;  // each way
  for (int i = 0; slave >= 0 && i < 2 * kTrips; ++i) {
    // Even rounds go from slave to master and odd ones back, so each direction gives 15 of the 30
    // samples.
    const int from = i % 2 ? master : slave, to = i % 2 ? slave : master;
    const uint8_t b = 0;
    const int64_t start = NowNs();
    if (write(from, &b, 1) != 1) break;
    pollfd p{to, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) break;
    trips.push_back(NowNs() - start);
    uint8_t got;
    // Taking the byte out makes the next poll on this end wait for a new one.
    [[maybe_unused]] ssize_t r = read(to, &got, 1);
  }
  if (slave >= 0) close(slave);
  close(master);
  if (trips.empty()) return 0;
  // With 30 samples this picks index 15; a few slow wake-ups hardly move it, as they would a mean.
  std::nth_element(trips.begin(), trips.begin() + trips.size() / 2, trips.end());
  return trips[trips.size() / 2];
}

int OpenDevice(const std::string& path, int baud) {
  // Looked up before the open, so an unsupported rate throws with no descriptor to release.
  speed_t speed = Speed(baud);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(path);
  try {
    MakeRaw(fd, speed, path);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t ns) {
  timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  // The deadline is absolute, so a sleep cut short by a signal resumes with the same ts and does
  // not grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace zsim
