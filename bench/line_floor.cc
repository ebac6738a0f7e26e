/*
 * Opens the line raw in a forked child, reports with an empty line, then repeats the cycle without
 * end: write one request, sleep until its reply should be in, read that many bytes.
 */
#include "line_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

Child LineFloor(const std::string& path, const std::vector<FloorExchange>& cycle, int baud,
                int turnaround_us) {
  return Child([&](int ready) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("floor: cannot open " + path);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    if (write(ready, "\n", 1) != 1) throw std::runtime_error("floor: cannot report");
    uint8_t reply[512];
    for (;;) {
      for (const FloorExchange& e : cycle) {
        if (write(fd, e.request.data(), e.request.size()) != ssize_t(e.request.size()))
          throw std::runtime_error("floor: write failed");
        // Through the reply's end and a little more: a floor for the CPU,
        // not for the time.
        const long us = turnaround_us + long(e.reply_size) * 10'000'000L / baud + 300;
        // With 92 reply bytes at 115200 baud and 1000 us turnaround, us is 1000 + 7986 + 300 =
        // 9286. The split keeps tv_nsec below one second, as nanosleep requires.
        const timespec ts{us / 1'000'000, us % 1'000'000 * 1000};
        nanosleep(&ts, nullptr);
        for (size_t got = 0; got < e.reply_size;) {
          const ssize_t r = read(fd, reply, sizeof reply);
          if (r > 0) {
            got += size_t(r);
            continue;
          }
          pollfd p{fd, POLLIN, 0};
          // After 200 ms of silence a short reply is given up, so a lost byte cannot stall the
          // cycle.
          if (poll(&p, 1, 200) <= 0) break;
        }
      }
    }
  });
}

}  // namespace bench
