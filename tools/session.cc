/*
 * Enters the project folder, loads and saves the project file, and opens the serial port.
 * EnterProject comes first: it changes the working directory, which the file checks rely on, and
 * sets the state that OpenPort and SaveProject use. Writes queued in the file are taken out of the
 * library on loading and kept here, to go back only through SendFileQueue or for the moment of a
 * save.
 */
#include "session.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "zentrik/zentrik.h"
#include "zentrik/zentrik_port.h"

namespace ztool {
namespace {

// Set only after LoadFile succeeds; until then the port settings come from the options or the
// defaults.
bool loaded = false;
std::vector<QueuedWrite> file_queue;

// Why the port did not open: the system's words and what usually helps,
// or the library's code where the system reported nothing.
std::string Reason() {
  int32_t code = 0;
  char text[256];
  if (ZentrikPortError(&code, text, sizeof text) == 0)
    return "library error " + std::to_string(ErrorCode());
  std::string reason = text;
  if (code == EACCES) reason += "; is the user in the dialout group?";
  if (code == EBUSY) reason += "; is another program using it?";
  return reason;
}

}  // namespace

void EnterProject(const Globals &g, ProjectUse use) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A failure here is not tested at once: current_path below then fails on the missing folder and
  // sets `ec` anew.
  if (use == ProjectUse::kCreate) fs::create_directories(g.project, ec);
  // A scan needs no project: without the folder it goes by the defaults.
  if (use == ProjectUse::kIfAny && !fs::exists(g.project, ec)) return;
  fs::current_path(g.project, ec);
  if (ec)
    throw UsageError("--project: cannot use folder '" + g.project +
                     "': " + ec.message());
  const bool there = fs::exists(ZENTRIK_PROJECT_FILE, ec);
  if (!there) {
    // Only kLoad insists on a project file; the other uses go on in the folder with nothing
    // loaded.
    if (use == ProjectUse::kLoad)
      throw UsageError("no project: '" + g.project + "' holds no " +
                       ZENTRIK_PROJECT_FILE);
    return;
  }
  switch (LoadFile()) {
    case 0:
      loaded = true;
      file_queue = WithdrawQueued();
      return;
    case 1:
      throw Failure(std::string("cannot read ") + ZENTRIK_PROJECT_FILE + " in '" +
                    g.project + "' (no read permission?)");
    default:
      throw Failure(std::string(ZENTRIK_PROJECT_FILE) + " in '" + g.project +
                    "' is damaged (short or out of bounds)");
  }
}

const std::vector<QueuedWrite> &FileQueue() { return file_queue; }

void SendFileQueue() { Requeue(file_queue); }

void OpenPort(const Globals &g) {
  int port = g.port;
  // The option wins, then the loaded project, then COM1. Any project value other than 2 also means
  // COM1.
  if (port == 0) port = loaded && GetNCOM() == 2 ? 2 : 1;
  int baud = g.baud;
  if (baud == 0) baud = loaded && GetStredCOM() != 0 ? GetStredCOM() : 9600;
  const char *var = port == 1 ? "ZENTRIK_COM1" : "ZENTRIK_COM2";
  // Set before the port is opened, replacing a value already in the environment. Without a device
  // option the environment is left as it is.
  if (!g.device.empty()) setenv(var, g.device.c_str(), 1);
  if (Ini_COM(port, baud) == 1) return;
  char dev[256];
  ZentrikPortDevice(port, dev, sizeof dev);
  throw PortError("cannot open COM" + std::to_string(port) + " (" + dev +
                  ") at " + std::to_string(baud) + " baud: " + Reason());
}

void SaveProject() {
  // The file keeps the queue the configurator left in it.
  Requeue(file_queue);
  const int r = SaveFile();
  // Runs before the result is looked at, so the queue leaves the library again even when the save
  // failed. The copy in file_queue remains for the next save.
  WithdrawQueued();
  if (r == 0) return;
  // EnterProject made the project's folder the current one.
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  if (r == 1)
    throw Failure(std::string("cannot create ") + ZENTRIK_PROJECT_FILE + " in '" +
                  folder + "' (no write permission, or a folder of that name?)");
  throw Failure(std::string(ZENTRIK_PROJECT_FILE) + " in '" + folder +
                "' written short (disk full?)");
}

}  // namespace ztool
