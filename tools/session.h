// The project folder and the port of one run.
#pragma once

#include "command.h"

namespace ztool {

enum class ProjectUse {
  kLoad,    // Sorvik.con must be there
  kIfAny,   // loaded when there
  kCreate,  // loaded when there; the folder is made when missing
};

// Makes the project folder the current one (the library keeps Sorvik.con
// there) and loads the project as `use` says. Throws UsageError for a
// folder or file that cannot be used.
void EnterProject(const Globals &g, ProjectUse use);

// Opens the port: --port and --baud, else the loaded project's, else COM1
// at 9600; --device names the port's device for this run. Throws PortError
// with the system's reason (or the library's error code) and a hint.
void OpenPort(const Globals &g);

// Saves the project; throws Failure when it cannot.
void SaveProject();

}  // namespace ztool
