// The launcher's start-up sequence, its shutdown, and the window handlers it
// installs. RunLauncher is the whole program between the entry point and the
// exit code. Windows only, UI thread only.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

enum LauncherExitCode : int
{
    kExitCodeNormal = 0,
    kExitCodeAborted = 1, // abort() from a script, or a failed self-verification
};

// Runs steps 1 to 19 and returns the process exit code. `ansiCommandLine`
// is the entry point's command line (arguments only, system code page).
int RunLauncher(const char* ansiCommandLine);

// Step 8 on its own: the frame-window button handler, the frame-window hook
// and the main-window hook (tests install them without running a script).
void InstallWindowHandlers();

} // namespace Nimbo
