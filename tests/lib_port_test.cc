// Opening and closing the port, the error register, and the serial layer
// against a pty whose far end comes and goes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform.h"
#include "serial.h"
#include "support.h"
#include "zentrik/zentrik.h"

namespace {

// These tests check what Ini_COM and Exit_COM leave behind: the error register, the open flag, the
// port number and the baud rate. A device that cannot be opened changes neither number nor rate,
// while a failure in a later setup step leaves the port open with the new rate, so Exit_COM is
// needed before the next try. Setup failures a pty does not produce are forced by swapping the
// table of serial functions. The last test skips the public calls and uses that table directly on
// a bare pty.
class PortTest : public LineTest {};

TEST_F(PortTest, OpensAndClosesWithTheStateTheCallersRelyOn) {
  EXPECT_EQ(Ini_COM(1, 19200), 1);
  EXPECT_EQ(ErrorCode(), ZENTRIK_OK);
  EXPECT_NE(GetCOMIni(), 0);
  EXPECT_EQ(GetNCOM(), 1);
  EXPECT_EQ(GetStredCOM(), 19200);

  // A wrong number is reported before the open-port test.
  EXPECT_EQ(Ini_COM(3, 9600), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_NCOM);
  EXPECT_EQ(Ini_COM(1, 9600), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PORT_OPEN);
  EXPECT_NE(GetCOMIni(), 0);

  EXPECT_NE(Exit_COM(), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PORT_OPEN)
      << "closing leaves the register alone";
  // Closing clears only the open flag; number and rate still tell of the last port.
  EXPECT_EQ(GetCOMIni(), 0);
  EXPECT_EQ(GetNCOM(), 1);
  EXPECT_EQ(GetStredCOM(), 19200);

  // A second close finds nothing open, returns 0 and, unlike the first, sets the register.
  EXPECT_EQ(Exit_COM(), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_NO_PORT);
}

TEST_F(PortTest, RefusedBaudRateLeavesThePortOpen) {
  for (int baud : {4800, 9601, 0, -9600}) {
    EXPECT_EQ(Ini_COM(1, baud), 0) << baud;
    EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_BAUD) << baud;
    EXPECT_NE(GetCOMIni(), 0);
    EXPECT_EQ(GetNCOM(), 1);
    // The rate is stored even though it was refused: after 9601 the port is open and reports 9601.
    EXPECT_EQ(GetStredCOM(), baud);
    // A good rate does not mend the half-set port; it has to be closed first.
    EXPECT_EQ(Ini_COM(1, 9600), 0);
    EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PORT_OPEN);
    EXPECT_NE(Exit_COM(), 0);
  }
  for (int baud : {9600, 19200, 38400, 57600, 115200}) {
    EXPECT_EQ(Ini_COM(1, baud), 1) << baud;
    EXPECT_NE(Exit_COM(), 0);
  }
}

TEST_F(PortTest, MissingDeviceIsCodeTwoOrThree) {
  ASSERT_EQ(Ini_COM(1, 9600), 1);
  ASSERT_NE(Exit_COM(), 0);
  setenv("ZENTRIK_COM1", "/nonexistent/tty", 1);
  setenv("ZENTRIK_COM2", "/nonexistent/tty", 1);
  EXPECT_EQ(Ini_COM(1, 9600), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OPEN_COM1);
  EXPECT_EQ(Ini_COM(2, 19200), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OPEN_COM2);
  EXPECT_EQ(GetCOMIni(), 0);
  // Still port 1 at 9600 from the successful opening, although port 2 at 19200 was tried last.
  EXPECT_EQ(GetNCOM(), 1);
  EXPECT_EQ(GetStredCOM(), 9600);
}

// Another program holding the port, by the library or by its own lock.
TEST_F(PortTest, PortHeldElsewhereIsNotShared) {
  // Both port numbers now lead to the same device, so the clash below is over the device and not
  // over the number.
  setenv("ZENTRIK_COM2", sim.SlavePath().c_str(), 1);
  // The child reports its result through ready and then holds the port until a byte comes through
  // done, so the attempt here falls while the port is taken.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    char c = Ini_COM(2, 9600) == 1 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(Ini_COM(2, 19200), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OPEN_COM2);
  EXPECT_EQ(GetNCOM(), 0);
  EXPECT_EQ(GetStredCOM(), 0);
  (void)!write(done[1], "x", 1);
  // The child's end releases the port. Without this wait the flock below could still meet the
  // child's lock.
  waitpid(child, nullptr, 0);

  int fd = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Ini_COM(1, 9600), 0);
  EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_OPEN_COM1);
  close(fd);
  EXPECT_EQ(Ini_COM(1, 9600), 1);
}

// Steps a pty never refuses, made to fail through the serial seam.
struct SeamCase {
  int code;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*break_step)(zentrik::plat::SerialOps &);
};

TEST_F(PortTest, LateSetupFailuresKeepThePortOpen) {
  using zentrik::plat::SerialOps;
  using zentrik::plat::Timeouts;
  const SeamCase cases[] = {
      {6, [](SerialOps &s) { s.build_line = [](const char *) { return false; }; }},
      {7, [](SerialOps &s) { s.set_line = [](int32_t) { return false; }; }},
      {8, [](SerialOps &s) {
         s.get_timeouts = [](int32_t, Timeouts *) { return false; };
       }},
      {9, [](SerialOps &s) {
         s.set_timeouts = [](int32_t, const Timeouts *) { return false; };
       }},
  };
  for (const SeamCase &c : cases) {
    // A copy with one step replaced; the other steps still work on the real pty, so setup gets as
    // far as the broken one.
    SerialOps ops = zentrik::plat::kSerial;
    c.break_step(ops);
    zentrik::plat::serial = &ops;
    EXPECT_EQ(Ini_COM(1, 38400), 0);
    EXPECT_EQ(ErrorCode(), c.code);
    EXPECT_NE(GetCOMIni(), 0);
    EXPECT_EQ(GetNCOM(), 1);
    EXPECT_EQ(GetStredCOM(), 38400);
    // Must come before ops goes out of scope. The checks in between are EXPECTs, because an early
    // return would leave the pointer on a dead object.
    zentrik::plat::serial = &zentrik::plat::kSerial;
    EXPECT_EQ(Ini_COM(1, 9600), 0);
    EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PORT_OPEN);
    EXPECT_NE(Exit_COM(), 0);
  }
}

TEST_F(PortTest, DisappearingDeviceEndsReadsAtOnce) {
  sim.AddStation(FourTypes(3));
  Open();
  // Shows that the line works, so the failures that follow come from its closing.
  ASSERT_EQ(OK_Noy_Kon(3), 3);
  sim.CloseLine();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(OK_Noy_Kon(3), 0);
    EXPECT_EQ(ErrorCode(), ZENTRIK_ERR_PING);
  }
  // 100 pings against a silent line would take 100 read timeouts (2.6 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(Exit_COM(), 0);
  EXPECT_EQ(GetCOMIni(), 0);
}

TEST(SerialLayer, ReadEndsOnSilenceAfterTheLastByte) {
  namespace plat = zentrik::plat;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The serial layer finds its device through this variable, so it must be set before open(1).
  setenv("ZENTRIK_COM1", ptsname(master), 1);
  const int32_t h = plat::kSerial.open(1);
  ASSERT_NE(h, 0);
  // build_line takes no handle: it works on settings kept between these calls, which is why they
  // are read first and applied last.
  ASSERT_TRUE(plat::kSerial.get_line(h));
  ASSERT_TRUE(plat::kSerial.build_line("baud=115200 parity=N data=8 stop=1"));
  ASSERT_TRUE(plat::kSerial.set_line(h));
  // A generous total so only the interval can end the read early.
  const plat::Timeouts t{10, 1, 5000, 20, 500};
  ASSERT_TRUE(plat::kSerial.set_timeouts(h, &t));
  // There is no newline, so a terminal left in line mode would hold these bytes back and the read
  // would get none.
  ASSERT_EQ(write(master, "abc", 3), 3);
  uint8_t buf[64];
  const auto start = std::chrono::steady_clock::now();
  // Three of the 64 bytes asked for: the pause after "c" ends the read, well before the total
  // time.
  EXPECT_EQ(plat::kSerial.read(h, buf, 64), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(write(master, "0123456789", 10), 10);
  EXPECT_EQ(plat::kSerial.read(h, buf, 4), 4) << "a full count returns at once";
  // Of the ten bytes four were taken, so this read returns the other six and again ends on the
  // pause.
  EXPECT_EQ(plat::kSerial.read(h, buf, 64), 6) << "the rest stays queued";
  EXPECT_TRUE(plat::kSerial.close(h));
  close(master);
}

}  // namespace
