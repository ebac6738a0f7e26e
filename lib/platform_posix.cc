// POSIX backend: termios serial port with the Win32 timeout semantics,
// the project file, the poll thread and the clock.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string_view>

#include "platform.h"

namespace zentrik::plat {
namespace {

// The line-settings and timeouts records of the one port the library has.
termios line{};
// A fresh port behaves as after Ini_COM, so a failure to set timeouts never
// leaves reads without a bound.
Timeouts timeouts = kLineTimeouts;
// Wire time of one byte at the speed in the record and at the port's
// speed (0 while unknown), in nanoseconds: at 115200 baud a whole
// microsecond count would put the end of a 92-byte reply 73 us early.
int64_t built_byte_ns = 0;
int64_t byte_ns = 0;

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The port whose device went away (a hang-up or an I/O error), 0 if none.
// Calls on it fail at once until it is closed.
std::atomic<int32_t> gone{0};

bool Gone(int32_t h) { return h <= 0 || h == gone; }

std::atomic<int32_t> port_error{0};

// Notes errno as the port's last error and gives false, for the callers'
// failure paths.
bool Failed(int e = errno) {
  port_error = e;
  return false;
}

void MarkGone(int32_t h, int e) {
  gone = h;
  Failed(e);
}

// Waits for `events` on fd for at most `us` microseconds. False when the
// device reports a hang-up or an error, which marks it gone.
bool Wait(int fd, short events, int64_t us) {
  pollfd p{fd, events, 0};
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  int r = ppoll(&p, 1, &ts, nullptr);
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return true;
  // What a read on the hung-up line would report.
  MarkGone(fd, EIO);
  return false;
}

const char *DevicePath(int ncom) {
  const char *env = std::getenv(ncom == 1 ? "ZENTRIK_COM1" : "ZENTRIK_COM2");
  if (env != nullptr && *env != '\0') return env;
  return ncom == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

// What the open port was like before the library set it up, given back
// when it is closed: its line settings and its driver's serial flags.
struct Found {
  int fd = -1;
  bool have_line = false;
  termios line{};
  bool have_flags = false;
  int flags = 0;
};
Found found;

// USB serial drivers hand over received bytes on a latency timer (often
// 16 ms); low latency makes the common ones use their shortest. A port
// without serial flags (a pty) is left as it is.
void AskLowLatency(int fd) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  found.have_flags = true;
  found.flags = ss.flags;
  if (ss.flags & ASYNC_LOW_LATENCY) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &ss);
}

void GiveBack(int fd) {
  if (fd != found.fd) return;
  if (found.have_line) tcsetattr(fd, TCSANOW, &found.line);
  serial_struct ss{};
  if (found.have_flags && ioctl(fd, TIOCGSERIAL, &ss) == 0 &&
      ss.flags != found.flags) {
    ss.flags = found.flags;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
  ioctl(fd, TIOCNXCL);
  found = Found{};
}

int32_t Open(int ncom) {
  int fd = ::open(DevicePath(ncom), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(), 0;
  // 0 means "no port" to our callers, so never hand out descriptor 0.
  if (fd == 0) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    if (moved < 0) Failed();
    ::close(fd);
    if (moved < 0) return 0;
    fd = moved;
  }
  // The advisory lock keeps out other users of the library (root too);
  // TIOCEXCL keeps out every later open by a non-root program.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held by another user of the library: busy, as TIOCEXCL tells others.
    Failed(errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return 0;
  }
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    Failed();
    ::close(fd);
    return 0;
  }
  found = Found{};
  found.fd = fd;
  found.have_line = tcgetattr(fd, &found.line) == 0;
  AskLowLatency(fd);
  timeouts = kLineTimeouts;
  byte_ns = 0;
  // A number once gone may come back as a new descriptor.
  int32_t was = fd;
  gone.compare_exchange_strong(was, 0);
  return fd;
}

bool GetLine(int32_t h) { return tcgetattr(h, &line) == 0 || Failed(); }

// termios names each line speed by a constant of its own, in the order of
// kBaudRates.
constexpr speed_t kSpeeds[] = {B9600, B19200, B38400, B57600, B115200};
static_assert(std::size(kSpeeds) == std::size(kBaudRates));

// Raw 8N1, no flow control of any kind.
bool BuildLine(int32_t baud) {
  const auto at = std::find(std::begin(kBaudRates), std::end(kBaudRates), baud);
  if (at == std::end(kBaudRates)) return false;
  const speed_t speed = kSpeeds[at - std::begin(kBaudRates)];
  cfmakeraw(&line);
  line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  line.c_iflag &= ~(IXON | IXOFF | IXANY);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  built_byte_ns = 10'000'000'000 / baud;
  return cfsetispeed(&line, speed) == 0 && cfsetospeed(&line, speed) == 0;
}

bool SetLine(int32_t h) {
  if (tcsetattr(h, TCSANOW, &line) != 0) return Failed();
  byte_ns = built_byte_ns;
  return true;
}

bool Valid(int32_t h) { return h > 0 && fcntl(h, F_GETFD) != -1; }

bool GetTimeouts(int32_t h, Timeouts *t) {
  if (!Valid(h)) return false;
  *t = timeouts;
  return true;
}

bool SetTimeouts(int32_t h, const Timeouts *t) {
  if (!Valid(h)) return false;
  timeouts = *t;
  return true;
}

void PurgePort(int32_t h, uint32_t which) {
  if (Gone(h)) return;
  if ((which & kPurgeTx) && (which & kPurgeRx))
    tcflush(h, TCIOFLUSH);
  else if (which & kPurgeTx)
    tcflush(h, TCOFLUSH);
  else if (which & kPurgeRx)
    tcflush(h, TCIFLUSH);
}

// Waits until the driver has sent the `n` bytes just written: no longer
// than their wire time and a margin, so that a stuck adapter cannot hold
// the line. False when they did not go, or the device failed.
bool Drain(int32_t h, int32_t n) {
  constexpr int64_t kMarginUs = 100'000;
  const int64_t deadline = NowUs() + n * byte_ns / 1000 + kMarginUs;
  int queued = 0;
  while (ioctl(h, TIOCOUTQ, &queued) == 0 && queued > 0) {
    const int64_t left = deadline - NowUs();
    if (left <= 0) return false;
    const int64_t us = std::clamp<int64_t>(queued * byte_ns / 1000, 100, left);
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
  }
  // The queue is empty: what is left is the transmitter's own few bytes.
  return tcdrain(h) == 0 || errno != EIO;
}

int32_t Write(int32_t h, const uint8_t *buf, int32_t n) {
  if (Gone(h) || n <= 0) return 0;
  const int64_t deadline =
      NowUs() + (int64_t(n) * timeouts.write_multiplier +
                 timeouts.write_constant) * 1000;
  int32_t done = 0;
  while (done < n) {
    ssize_t r = ::write(h, buf + done, size_t(n - done));
    if (r > 0) {
      done += int32_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {  // EIO: the device is gone
      MarkGone(h, errno);
      break;
    }
    int64_t left = deadline - NowUs();
    if (left <= 0 || !Wait(h, POLLOUT, left)) break;
  }
  // A write counts as done once the bytes are on the wire, as on Win32.
  if (done > 0 && !Drain(h, done)) MarkGone(h, EIO);
  return done;
}

// A timed sleep ends about a tenth of a millisecond late on a busy
// machine, so a sleep through the rest of a reply ends this much before
// the rest is due; the read then waits for the last bytes themselves.
constexpr int64_t kWakeEarlyUs = 250;

// Bytes trickle in at the line's speed; rather than wake for each one,
// sleep once until the rest of the reply is about due, within the total
// time. The interval still counts from the bytes seen before the sleep, so
// a reply that stopped short is noticed as soon as the sleep ends, with
// the same bytes; a read never ends earlier than the timeouts say.
void SleepRest(int32_t missing, int64_t last, int64_t deadline) {
  const int64_t wire = missing * byte_ns / 1000;
  if (wire < 1000 + kWakeEarlyUs) return;
  const int64_t us = std::min(last + wire - kWakeEarlyUs, deadline) - NowUs();
  if (us <= 0) return;
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

// Reads like a Win32 port: ends when n bytes arrived, when more than the
// interval passes between two bytes, or when the total time runs out.
int32_t Read(int32_t h, uint8_t *buf, int32_t n) {
  if (Gone(h) || n <= 0) return 0;
  const int64_t start = NowUs();
  const int64_t total =
      (int64_t(n) * timeouts.read_multiplier + timeouts.read_constant) * 1000;
  const int64_t deadline = total > 0 ? start + total : INT64_MAX / 2;
  const int64_t interval = int64_t(timeouts.read_interval) * 1000;
  int32_t got = 0;
  int64_t last = 0;
  while (got < n) {
    ssize_t r = ::read(h, buf + got, size_t(n - got));
    if (r > 0) {
      got += int32_t(r);
      last = NowUs();
      SleepRest(n - got, last, deadline);
      continue;
    }
    // A raw line with no data reads 0 or EAGAIN; poll tells a hang-up.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {  // EIO: the device is gone
      MarkGone(h, errno);
      break;
    }
    int64_t now = NowUs();
    int64_t left = deadline - now;
    if (got > 0 && interval > 0) left = std::min(left, last + interval - now);
    if (left <= 0 || !Wait(h, POLLIN, left)) break;
  }
  return got;
}

bool Close(int32_t h) {
  if (h <= 0) return false;
  // A gone device takes nothing back; the calls would only fail.
  if (!Gone(h)) GiveBack(h);
  found = Found{};
  int32_t was = h;
  gone.compare_exchange_strong(was, 0);
  return ::close(h) == 0;
}

// A hang-up shows without any data moving: a pty whose far end closed, a
// USB adapter pulled out.
bool Lost(int32_t h) {
  if (h <= 0) return false;
  return h == gone || !Wait(h, 0, 0);
}

}  // namespace

const SerialOps kSerial = {Open,        GetLine,     BuildLine, SetLine,
                           GetTimeouts, SetTimeouts, PurgePort, Write,
                           Read,        Close,       Lost};
const SerialOps *serial = &kSerial;

int32_t PortError() { return port_error; }
void ClearPortError() { port_error = 0; }

void PortErrorText(int32_t code, char *text, int32_t size) {
  char buf[256];
  snprintf(text, size_t(size), "%s", strerror_r(code, buf, sizeof buf));
}

void PortDevice(int ncom, char *text, int32_t size) {
  snprintf(text, size_t(size), "%s", DevicePath(ncom));
}

namespace {

// Opens the plain file `name` of the current directory and locks it for
// this process; -1 with errno when it cannot.
int OpenLocked(const char *name, int flags) {
  // The name never leaves the current directory and a link is not followed.
  if (std::string_view(name).find('/') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    errno = EBUSY;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Moves all n bytes unless the file ends or fails first.
template <typename Buf, typename Op>
int32_t Transfer(int fd, Buf *buf, int32_t n, Op op) {
  int32_t done = 0;
  while (done < n) {
    ssize_t r = op(fd, buf + done, size_t(n - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += int32_t(r);
  }
  return done;
}

// Copies what `from` holds past `at` to the end of `to`.
bool CopyTail(int from, int to, off_t at) {
  if (lseek(from, at, SEEK_SET) != at) return false;
  uint8_t chunk[4096];
  for (;;) {
    const int32_t got = Transfer(from, chunk, int32_t(sizeof chunk), ::read);
    if (got == 0) return true;
    if (Transfer(to, chunk, got, ::write) != got) return false;
    if (got < int32_t(sizeof chunk)) return true;
  }
}

}  // namespace

intptr_t FileOpen(const char *name) {
  const int fd = OpenLocked(name, O_RDONLY);
  return fd < 0 ? 0 : fd + 1;  // 0 is reserved for "not open"
}

int32_t FileRead(intptr_t f, uint8_t *buf, int32_t n) {
  return Transfer(int(f - 1), buf, n, ::read);
}

void FileClose(intptr_t f) { ::close(int(f - 1)); }

int32_t FileSave(const char *name, const uint8_t *buf, int32_t n) {
  // The old file stays locked until the new one has taken its place, so
  // another user of the library neither reads nor saves in between.
  // Opened for writing, as a file saved in place would be: a file the user
  // may not write is refused.
  const int old = OpenLocked(name, O_RDWR);
  if (old < 0 && errno != ENOENT) return -1;
  struct stat st{};
  if (old >= 0) fstat(old, &st);
  char tmp[64];
  int fd = -1;
  for (int i = 0; fd < 0 && i < 100; ++i) {
    snprintf(tmp, sizeof tmp, "%s.%d-%d.tmp", name, int(getpid()), i);
    fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (old >= 0) ::close(old);
    return -1;
  }
  int32_t done = Transfer(fd, buf, n, ::write);
  bool ok = done == n;
  if (ok && old >= 0) {
    ok = (st.st_size <= n || CopyTail(old, fd, n)) &&
         fchmod(fd, st.st_mode & 07777) == 0;
  }
  ok = fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && rename(tmp, name) == 0;
  if (ok) {
    // The new name itself reaches the disk with the folder.
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
  } else {
    unlink(tmp);
    if (done == n) done = 0;
  }
  if (old >= 0) ::close(old);
  return done;
}

namespace {

// Plain handles only: these outlive every static destructor, because the
// unload path may still need them at process exit.
pthread_t poller;
bool poller_started = false;
// Any client thread may start the poll thread, and the unload path joins
// it, so the handle is only touched under this lock.
pthread_mutex_t poller_lock = PTHREAD_MUTEX_INITIALIZER;

void JoinPoller() {
  if (!poller_started || pthread_equal(poller, pthread_self())) return;
  pthread_join(poller, nullptr);
  poller_started = false;
}

struct Sleeper {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  bool woken = false;
};
// Built in the library's own memory and never destroyed, so it outlives
// the static destructors and goes away with the unloaded library.
Sleeper &Sleeps() {
  alignas(Sleeper) static unsigned char storage[sizeof(Sleeper)];
  static Sleeper *s = new (storage) Sleeper;
  return *s;
}

void *RunThread(void *fn) {
  // The thread waits for bytes that come at a known time; the default 50 us
  // of timer slack on each of those waits would add up to a few per cent of
  // a poll cycle at 115200 baud.
  prctl(PR_SET_TIMERSLACK, 1UL);
  reinterpret_cast<void (*)()>(fn)();
  return nullptr;
}

}  // namespace

bool ThreadStart(void (*fn)()) {
  Sleeps();  // made here, not on the poll thread
  pthread_mutex_lock(&poller_lock);
  // The previous thread has finished its last step when a new one may start.
  JoinPoller();
  poller_started = pthread_create(&poller, nullptr, RunThread,
                                  reinterpret_cast<void *>(fn)) == 0;
  const bool started = poller_started;
  pthread_mutex_unlock(&poller_lock);
  return started;
}

void ThreadJoin() {
  pthread_mutex_lock(&poller_lock);
  JoinPoller();
  pthread_mutex_unlock(&poller_lock);
}

bool SleepMs(uint32_t ms) {
  Sleeper &s = Sleeps();
  std::unique_lock lock(s.mutex);
  s.cv.wait_for(lock, std::chrono::milliseconds(ms),
                [&] { return s.ended || s.woken; });
  s.woken = false;
  return !s.ended;
}

void WakeSleep() {
  Sleeper &s = Sleeps();
  {
    std::lock_guard lock(s.mutex);
    s.woken = true;
  }
  s.cv.notify_all();
}

void EndSleeps() {
  Sleeper &s = Sleeps();
  {
    std::lock_guard lock(s.mutex);
    s.ended = true;
  }
  s.cv.notify_all();
}

uint32_t NowMs() { return uint32_t(NowUs() / 1000); }

}  // namespace zentrik::plat

// Unloading the library (dlclose or process exit) stops the poll thread and
// closes the port.
__attribute__((destructor)) static void Unload() { zentrik::OnUnload(); }
