// The one layer between the library's logic and the operating system:
// serial port, project file, poll thread and clock. One source file
// per platform implements it (platform_posix.cc, platform_win32.cc).
#pragma once

#include <cstdint>

namespace zentrik::plat {

// Port timeouts in milliseconds, with the meaning of the Win32 record.
struct Timeouts {
  uint32_t read_interval;
  uint32_t read_multiplier;
  uint32_t read_constant;
  uint32_t write_multiplier;
  uint32_t write_constant;
};

// The port timeouts every opening sets: a read ends 10 ms after its last
// byte, or after 1 ms per byte asked plus 15 ms.
constexpr Timeouts kLineTimeouts{10, 1, 15, 20, 500};

// The line speeds a port is opened at.
constexpr int32_t kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

enum Purge : uint32_t { kPurgeTx = 4, kPurgeRx = 8 };

// Serial operations as the port logic uses them. The table is a seam: tests
// replace single entries to make a step fail that real ports never refuse.
// Handles are non-zero 32-bit numbers; 0 means no port.
struct SerialOps {
  // 0 when the port is missing or held by someone else.
  int32_t (*open)(int ncom);
  // Reads the port's settings into the line-settings record.
  bool (*get_line)(int32_t h);
  // Sets the record to raw 8N1 at `baud` (one of kBaudRates) with no flow
  // control; false when the platform cannot.
  bool (*build_line)(int32_t baud);
  // Writes the record to the port.
  bool (*set_line)(int32_t h);
  bool (*get_timeouts)(int32_t h, Timeouts *t);
  bool (*set_timeouts)(int32_t h, const Timeouts *t);
  void (*purge)(int32_t h, uint32_t which);
  // Both return the number of bytes moved (0 on failure or h = 0), bounded
  // by the timeouts set last.
  int32_t (*write)(int32_t h, const uint8_t *buf, int32_t n);
  int32_t (*read)(int32_t h, uint8_t *buf, int32_t n);
  bool (*close)(int32_t h);
  // True once the device behind h is gone: a hang-up or an I/O error seen by
  // a read or write, or found now. From then on purge, write and read on h
  // fail at once; only close is left to do.
  bool (*lost)(int32_t h);
};

extern const SerialOps kSerial;  // the platform's real port
extern const SerialOps *serial;  // what the logic calls; &kSerial

// The operating system's error (errno, GetLastError) of the last failed
// open, setup, read or write of the real port; 0 when none since the last
// ClearPortError.
int32_t PortError();
void ClearPortError();
// The system's text for an error code, and the device a COM number opens,
// cut to size - 1 bytes and ended by a 0 byte.
void PortErrorText(int32_t code, char *text, int32_t size);
void PortDevice(int ncom, char *text, int32_t size);

// The project file in the current directory, never shared.
// Opens it for reading; 0 when it cannot be opened (missing, held open, not
// a plain file).
intptr_t FileOpen(const char *name);
int32_t FileRead(intptr_t f, uint8_t *buf, int32_t n);
void FileClose(intptr_t f);
// Replaces the file's first n bytes with buf as one step: the new file is
// written beside it in full, with the old file's bytes past n and its
// mode, flushed to the disk and moved over the old one. Returns n when it
// replaced the file, -1 when the file could not be opened or the new one
// not created, else less than n (the old file is left as it was and the
// new one removed).
int32_t FileSave(const char *name, const uint8_t *buf, int32_t n);

// Starts fn on a new thread; false when the thread cannot be created.
bool ThreadStart(void (*fn)());
// Waits until the thread started last has returned from fn.
void ThreadJoin();
// Sleeps ms milliseconds or until WakeSleep; the poll thread is the only
// sleeper. False, at once, once EndSleeps was called.
bool SleepMs(uint32_t ms);
// Ends the current sleep early, or the next one if none is under way.
void WakeSleep();
// Ends every current and later sleep; the library is being unloaded.
void EndSleeps();
// Milliseconds of a monotonic clock, wrapping at 32 bits.
uint32_t NowMs();

}  // namespace zentrik::plat

namespace zentrik {
// Called by the platform when the library is unloaded.
void OnUnload();
}  // namespace zentrik
