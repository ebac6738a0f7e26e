// The port's state and the operating system's reason for a failure, as a
// client reads them through zentrik_port.h.
#include <errno.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "poll_engine.h"
#include "sim_process.h"
#include "support.h"
#include "temp_dir.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_port.h"

namespace {

using namespace std::chrono_literals;

// These tests bring the port into its closed, open and lost states and read back the state, the
// system's error code and its text. LastError gathers one ZentrikPortError answer into this
// record, so code and text belong to the same call. Failures are real ones: a missing path, a held
// lock, a file without permissions and a line that goes away. A second descriptor on the
// simulator's terminal shows what opening and closing do to the device itself. The lost port uses
// a simulator in its own process, which a signal tells to drop the line.
struct PortError {
  int32_t noted;
  int32_t code;
  std::string text;
};

PortError LastError() {
  // The code starts at -1, so a 0 in the result was written by the call.
  PortError e{0, -1, {}};
  char text[128];
  e.noted = ZentrikPortError(&e.code, text, sizeof text);
  // Relies on the call ending the text even when no error is noted; the buffer is not filled
  // beforehand.
  e.text = text;
  return e;
}

class PortStateTest : public LineTest {};

TEST_F(PortStateTest, TellsClosedFromOpenAndNamesTheDevice) {
  EXPECT_EQ(ZentrikPortState(), ZENTRIK_PORT_CLOSED);
  EXPECT_EQ(LastError().noted, 0);
  EXPECT_EQ(LastError().code, 0);
  EXPECT_EQ(LastError().text, "");
  ASSERT_EQ(Ini_COM(1, 9600), 1);
  EXPECT_EQ(ZentrikPortState(), ZENTRIK_PORT_OPEN);
  ASSERT_NE(Exit_COM(), 0);
  EXPECT_EQ(ZentrikPortState(), ZENTRIK_PORT_CLOSED);

  char dev[256];
  EXPECT_EQ(ZentrikPortDevice(1, dev, sizeof dev), 1);
  EXPECT_EQ(dev, sim.SlavePath());
  // Without the variable, port 2 falls back to its built-in device, which is numbered one lower.
  unsetenv("ZENTRIK_COM2");
  EXPECT_EQ(ZentrikPortDevice(2, dev, sizeof dev), 1);
  EXPECT_STREQ(dev, "/dev/ttyS1");
  EXPECT_EQ(ZentrikPortDevice(3, dev, sizeof dev), 0);
  // A refused number also empties the buffer, so the device name from the call before does not
  // linger.
  EXPECT_STREQ(dev, "");
  // Cut to the buffer, always ended; no buffer at all is fine too.
  char small[6];
  EXPECT_EQ(ZentrikPortDevice(2, small, sizeof small), 1);
  // Six bytes hold five characters and the final zero. The result is still 1, so it does not tell
  // that the name was cut.
  EXPECT_STREQ(small, "/dev/");
  EXPECT_EQ(ZentrikPortDevice(2, nullptr, 0), 1);
  EXPECT_EQ(ZentrikPortError(nullptr, nullptr, 0), 0);
}

// What a user sees for the usual reasons a port does not open.
TEST_F(PortStateTest, KeepsTheSystemsReasonForAFailedOpen) {
  TempDir dir;
  const std::string missing = dir.File("ttyUSB9");
  setenv("ZENTRIK_COM1", missing.c_str(), 1);
  EXPECT_EQ(Ini_COM(1, 9600), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OPEN_COM1);
  PortError e = LastError();
  EXPECT_EQ(e.noted, 1);
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(e.text, "No such file or directory");
  char cut[4];
  EXPECT_EQ(ZentrikPortError(nullptr, cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "No ");

  // Held by another program through the library's lock.
  setenv("ZENTRIK_COM1", sim.SlavePath().c_str(), 1);
  const int holder = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file, not to the process, so this second descriptor keeps the
  // library out just as another program would.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Ini_COM(1, 9600), 0);
  e = LastError();
  // flock itself reports a held lock as EWOULDBLOCK; the client is to see EBUSY.
  EXPECT_EQ(e.code, EBUSY);
  EXPECT_EQ(e.text, "Device or resource busy");
  close(holder);

  // A successful opening starts afresh.
  ASSERT_EQ(Ini_COM(1, 9600), 1);
  EXPECT_EQ(LastError().noted, 0);
  ASSERT_NE(Exit_COM(), 0);

  // A device the user may not open: as root the child gives up root first.
  const std::string locked = dir.File("ttyS9");
  std::ofstream(locked).put('x');
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Lets the child reach the file after giving up root, so that the refusal comes from the file's
  // own mode.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  setenv("ZENTRIK_COM1", locked.c_str(), 1);
  // Root passes over file modes, and giving up root cannot be undone, so this runs in a child. It
  // reports by exit code, since a failed assertion there would not reach this process, and _exit
  // keeps it from running the test program's cleanup.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    if (Ini_COM(1, 9600) != 0 || ErrorCode() != ZENTRIK_ERR_OPEN_COM1)
      _exit(11);
    const PortError denied = LastError();
    if (denied.code != EACCES) _exit(12);
    _exit(denied.text == "Permission denied" ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11 opened, 12 code, 13 text";
}

// Exit_COM gives the port back as the library found it: its line settings,
// and no longer for the library alone.
TEST_F(PortStateTest, ClosingRestoresTheLineSettingsAndSharesThePort) {
  // Opened before the library takes the port, because an exclusive terminal refuses later opens by
  // ordinary users.
  const int other = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(other, &before), 0);
  // Settings unlike those the library needs, so that restoring them can be told from leaving its
  // own in place.
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= IXON | ICRNL;
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  ASSERT_EQ(tcsetattr(other, TCSANOW, &before), 0);
  // Read back because tcsetattr succeeds even if only part of the request took effect; the later
  // comparison is with what the driver holds.
  ASSERT_EQ(tcgetattr(other, &before), 0);

  ASSERT_EQ(Ini_COM(1, 115200), 1);
  termios during{};
  ASSERT_EQ(tcgetattr(other, &during), 0);
  EXPECT_EQ(cfgetospeed(&during), speed_t(B115200));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  int excl = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 1) << "for the library alone while open";

  ASSERT_NE(Exit_COM(), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(other, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), speed_t(B2400));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0) << "shared again once closed";
  close(other);
}

TEST(PortLostTest, LostOnlyWhileItsDeviceIsAway) {
  TempDir dir;
  const std::string link = dir.File("line"), stations = dir.File("s");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // simulator starts.
  std::ofstream(stations) << "station 3\ntag Level int 0x0102 1234\n";
  setenv("ZENTRIK_COM1", link.c_str(), 1);
  SimProcess sim(link, stations, 1500);
  ASSERT_FALSE(sim.path().empty());
  ASSERT_EQ(Ini_COM(1, 115200), 1);
  ASSERT_EQ(OK_Noy_Kon(3), 3);
  sim.Signal(SIGUSR1);
  // Each round sends a ping first and then looks at the port, so the test itself causes the
  // traffic that meets the missing line.
  ASSERT_TRUE(WaitUntil([] { return OK_Noy_Kon(3) == 0 && GetCOMIni() == 0; },
                        5s));
  EXPECT_EQ(ZentrikPortState(), ZENTRIK_PORT_LOST);
  const PortError e = LastError();
  EXPECT_EQ(e.noted, 1);
  EXPECT_EQ(e.code, EIO);
  EXPECT_EQ(e.text, "Input/output error");
  // A lost port reads as not open in GetCOMIni but still has to be closed, and closing it
  // succeeds.
  EXPECT_EQ(Exit_COM(), 1);
  EXPECT_EQ(ZentrikPortState(), ZENTRIK_PORT_CLOSED)
      << "Exit_COM ends a lost port too";
}

}  // namespace
