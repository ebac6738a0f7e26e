// The project folder and the port of one run.
#pragma once

#include <vector>

#include "command.h"
#include "file_queue.h"

namespace ztool {

enum class ProjectUse {
  kLoad,    // Sorvik.con must be there
  kIfAny,   // loaded when there
  kCreate,  // loaded when there; the folder is made when missing
};

// Makes the project folder the current one (the library keeps Sorvik.con
// there) and loads the project as `use` says, withdrawing the writes the
// file left queued. Throws UsageError for a folder that cannot be used or
// a missing file, Failure for a file that cannot be read or is damaged.
void EnterProject(const Globals &g, ProjectUse use);

// The writes the loaded file had queued, withdrawn by EnterProject.
const std::vector<QueuedWrite> &FileQueue();
// Queues them again for this run (--send-queued).
void SendFileQueue();

// Opens the port: --port and --baud, else the loaded project's, else COM1
// at 9600; --device names the port's device for this run. Throws PortError
// with the system's reason (or the library's error code) and a hint.
void OpenPort(const Globals &g);

// Saves the project, with the writes the file had queued still queued in
// it; throws Failure when it cannot. Not while the poll thread runs.
void SaveProject();

}  // namespace ztool
