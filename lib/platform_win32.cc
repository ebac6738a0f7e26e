// Win32 backend: the comm API on COM1/COM2, the project file, the poll
// thread, the clock and the DLL entry point.
#include <windows.h>

#include <string_view>

#include "platform.h"

namespace zentrik::plat {
namespace {

DCB line{};

// The port opened last; the entry point closes it when the process ends.
HANDLE port = nullptr;

// Handles fit in 32 bits on 32-bit Windows; 0 stays "no port".
HANDLE ToHandle(int32_t h) { return reinterpret_cast<HANDLE>(intptr_t(h)); }

// The port whose device went away, 0 if none. Calls on it fail at once
// until it is closed. A synchronous ReadFile or WriteFile on a port set up
// as below (no abort on line errors) only fails when the device is gone:
// USB adapters then answer ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
// ERROR_GEN_FAILURE or ERROR_DEVICE_REMOVED; ClearCommError fails too.
volatile LONG gone = 0;

bool Gone(int32_t h) {
  return h == 0 || h == InterlockedCompareExchange(&gone, 0, 0);
}

volatile LONG port_error = 0;

// Notes GetLastError as the port's last error and gives false.
bool Failed() {
  InterlockedExchange(&port_error, LONG(GetLastError()));
  return false;
}

void MarkGone(int32_t h) { InterlockedExchange(&gone, h); }

// A failed ReadFile or WriteFile. A line error aborts the call on a port
// that still aborts on errors (its settings not yet replaced by Ini_COM);
// clearing the error resumes it. Any other failure means the device is gone.
void FailedIo(int32_t h) {
  if (GetLastError() == ERROR_OPERATION_ABORTED) {
    DWORD errors = 0;
    if (ClearCommError(ToHandle(h), &errors, nullptr)) return;
  }
  Failed();
  MarkGone(h);
}

// What the open port was like before the library set it up, given back
// when it is closed.
struct Found {
  bool have_line = false;
  DCB line{};
  bool have_timeouts = false;
  COMMTIMEOUTS timeouts{};
};
Found found;

// Wire time of one byte at the port's speed, in milliseconds; 0 while not
// set up.
double byte_ms = 0;

int32_t Open(int ncom) {
  HANDLE h =
      CreateFileA(ncom == 1 ? "COM1" : "COM2", GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(), 0;
  found = Found{};
  found.line.DCBlength = sizeof found.line;
  found.have_line = GetCommState(h, &found.line) != 0;
  found.have_timeouts = GetCommTimeouts(h, &found.timeouts) != 0;
  byte_ms = 0;
  port = h;
  const int32_t n = int32_t(reinterpret_cast<intptr_t>(h));
  // A handle value once gone may come back for a new port.
  InterlockedCompareExchange(&gone, 0, n);
  return n;
}

bool GetLine(int32_t h) {
  line.DCBlength = sizeof line;
  return GetCommState(ToHandle(h), &line) != 0 || Failed();
}

// Raw 8N1 as the posix backend sets it, whatever the port held before: no
// handshake, no byte replaced or dropped, no stop on a line error. DTR and
// RTS stay on, as on a freshly opened tty.
bool BuildLine(int32_t baud) {
  line.DCBlength = sizeof line;
  line.BaudRate = DWORD(baud);
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;
  return true;
}

bool SetLine(int32_t h) {
  if (!SetCommState(ToHandle(h), &line)) return Failed();
  byte_ms = 10000.0 / line.BaudRate;
  return true;
}

bool GetTimeouts(int32_t h, Timeouts *t) {
  COMMTIMEOUTS c;
  if (!GetCommTimeouts(ToHandle(h), &c)) return false;
  *t = {c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier,
        c.ReadTotalTimeoutConstant, c.WriteTotalTimeoutMultiplier,
        c.WriteTotalTimeoutConstant};
  return true;
}

bool SetTimeouts(int32_t h, const Timeouts *t) {
  COMMTIMEOUTS c{t->read_interval, t->read_multiplier, t->read_constant,
                 t->write_multiplier, t->write_constant};
  return SetCommTimeouts(ToHandle(h), &c) != 0;
}

void PurgePort(int32_t h, uint32_t which) {
  if (!Gone(h)) PurgeComm(ToHandle(h), which);
}

// Waits until the driver has sent what was written: no longer than its
// wire time and a margin, so that a stuck adapter cannot hold the line.
bool Drain(int32_t h, int32_t n) {
  const DWORD start = GetTickCount();
  const DWORD limit = DWORD(n * byte_ms) + 100;
  for (;;) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(ToHandle(h), &errors, &stat)) return false;
    if (stat.cbOutQue == 0) return true;
    if (GetTickCount() - start > limit) return false;
    Sleep(1);
  }
}

int32_t Write(int32_t h, const uint8_t *buf, int32_t n) {
  DWORD done = 0;
  if (Gone(h) || n <= 0) return 0;
  if (!WriteFile(ToHandle(h), buf, DWORD(n), &done, nullptr)) {
    FailedIo(h);
    return 0;
  }
  // A write counts as done once the bytes are on the wire.
  if (done > 0 && !Drain(h, int32_t(done))) {
    SetLastError(ERROR_TIMEOUT);
    Failed();
    MarkGone(h);
  }
  return int32_t(done);
}

int32_t Read(int32_t h, uint8_t *buf, int32_t n) {
  DWORD got = 0;
  if (Gone(h) || n <= 0) return 0;
  if (!ReadFile(ToHandle(h), buf, DWORD(n), &got, nullptr)) {
    FailedIo(h);
    return 0;
  }
  return int32_t(got);
}

bool Close(int32_t h) {
  if (ToHandle(h) == port) {
    port = nullptr;
    // A gone device takes nothing back; the calls would only fail.
    if (!Gone(h) && found.have_line) SetCommState(ToHandle(h), &found.line);
    if (!Gone(h) && found.have_timeouts)
      SetCommTimeouts(ToHandle(h), &found.timeouts);
    found = Found{};
  }
  InterlockedCompareExchange(&gone, 0, h);
  return CloseHandle(ToHandle(h)) != 0;
}

bool Lost(int32_t h) {
  if (h == 0) return false;
  if (Gone(h)) return true;
  DWORD errors = 0;
  if (ClearCommError(ToHandle(h), &errors, nullptr)) return false;
  Failed();
  MarkGone(h);
  return true;
}

}  // namespace

const SerialOps kSerial = {Open,        GetLine,     BuildLine, SetLine,
                           GetTimeouts, SetTimeouts, PurgePort, Write,
                           Read,        Close,       Lost};
const SerialOps *serial = &kSerial;

int32_t PortError() {
  return int32_t(InterlockedCompareExchange(&port_error, 0, 0));
}
void ClearPortError() { InterlockedExchange(&port_error, 0); }

void PortErrorText(int32_t code, char *text, int32_t size) {
  char buf[256];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(code), 0, buf, sizeof buf, nullptr);
  // The system ends its sentences with a period and a line break.
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' ||
                   buf[n - 1] == ' ' || buf[n - 1] == '.'))
    --n;
  buf[n] = '\0';
  lstrcpynA(text, buf, size);
}

void PortDevice(int ncom, char *text, int32_t size) {
  lstrcpynA(text, ncom == 1 ? "COM1" : "COM2", size);
}

namespace {

// The name never leaves the current directory.
bool Local(const char *name) {
  return std::string_view(name).find_first_of("/\\:") ==
         std::string_view::npos;
}

HANDLE Open(const char *name, DWORD access) {
  return CreateFileA(name, access, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAll(HANDLE f, const uint8_t *buf, DWORD n) {
  DWORD done = 0;
  return WriteFile(f, buf, n, &done, nullptr) && done == n;
}

// Copies what `from` holds past `at` to the end of `to`.
bool CopyTail(HANDLE from, HANDLE to, LONG at) {
  if (SetFilePointer(from, at, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return false;
  uint8_t chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, chunk, sizeof chunk, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!WriteAll(to, chunk, got)) return false;
  }
}

}  // namespace

intptr_t FileOpen(const char *name) {
  if (!Local(name)) return 0;
  HANDLE f = Open(name, GENERIC_READ);
  if (f == INVALID_HANDLE_VALUE) return 0;
  return reinterpret_cast<intptr_t>(f);
}

int32_t FileRead(intptr_t f, uint8_t *buf, int32_t n) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(f), buf, DWORD(n), &got, nullptr))
    return 0;
  return int32_t(got);
}

void FileClose(intptr_t f) { CloseHandle(reinterpret_cast<HANDLE>(f)); }

int32_t FileSave(const char *name, const uint8_t *buf, int32_t n) {
  if (!Local(name)) return -1;
  // Opened for writing with no sharing, as a file saved in place would be:
  // one held by another handle, or read-only, is refused.
  HANDLE old = Open(name, GENERIC_READ | GENERIC_WRITE);
  if (old == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
    return -1;
  char tmp[MAX_PATH];
  wsprintfA(tmp, "%s.%lu.tmp", name, GetCurrentProcessId());
  HANDLE f = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    return -1;
  }
  DWORD done = 0;
  WriteFile(f, buf, DWORD(n), &done, nullptr);
  bool ok = done == DWORD(n);
  if (ok && old != INVALID_HANDLE_VALUE) ok = CopyTail(old, f, n);
  ok = FlushFileBuffers(f) && ok;
  ok = CloseHandle(f) && ok;
  // The old file must be closed before it can be replaced.
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
  ok = ok && MoveFileExA(tmp, name,
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    DeleteFileA(tmp);
    if (done == DWORD(n)) done = 0;
  }
  return int32_t(done);
}

namespace {

// The poll thread holds a reference on this module from its creation to its
// very end, so FreeLibrary never unmaps code that a poll thread still runs,
// and the unload notification only comes when no poll thread is left.
HMODULE self = nullptr;
HANDLE poller = nullptr;
// Set once the thread has returned from its function. Waiting for it, not
// for the thread handle, is safe under the loader lock: a thread that exits
// needs that lock.
HANDLE returned = CreateEventA(nullptr, TRUE, TRUE, nullptr);
HANDLE sleeps_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
// Auto-reset: a wake ends one sleep, the current or the next.
HANDLE sleep_woken = CreateEventA(nullptr, FALSE, FALSE, nullptr);

DWORD WINAPI RunThread(LPVOID fn) {
  // Read before the event lets the next ThreadStart write it.
  const HMODULE module = self;
  reinterpret_cast<void (*)()>(fn)();
  SetEvent(returned);
  FreeLibraryAndExitThread(module, 1);
}

}  // namespace

bool ThreadStart(void (*fn)()) {
  // The previous thread has finished its last step when a new one may start.
  ThreadJoin();
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&RunThread), &self))
    return false;
  ResetEvent(returned);
  poller = CreateThread(nullptr, 0, RunThread, reinterpret_cast<LPVOID>(fn), 0,
                        nullptr);
  if (poller == nullptr) {
    FreeLibrary(self);
    return false;
  }
  return true;
}

void ThreadJoin() {
  if (poller == nullptr) return;
  WaitForSingleObject(returned, INFINITE);
  CloseHandle(poller);
  poller = nullptr;
}

bool SleepMs(uint32_t ms) {
  const HANDLE ends[] = {sleeps_ended, sleep_woken};
  return WaitForMultipleObjects(2, ends, FALSE, ms) != WAIT_OBJECT_0;
}

void WakeSleep() { SetEvent(sleep_woken); }

void EndSleeps() { SetEvent(sleeps_ended); }

uint32_t NowMs() { return timeGetTime(); }

}  // namespace zentrik::plat

// FreeLibrary: no poll thread runs any more (see above), so stopping it
// returns at once and the port is closed as Exit_COM does. Process end:
// other threads were killed, perhaps holding a lock, so only the port
// handle is closed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  using namespace zentrik::plat;
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  if (reserved != nullptr) {
    if (port != nullptr) CloseHandle(port);
    return TRUE;
  }
  zentrik::OnUnload();
  CloseHandle(returned);
  CloseHandle(sleeps_ended);
  CloseHandle(sleep_woken);
  return TRUE;
}
