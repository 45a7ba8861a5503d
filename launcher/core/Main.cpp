// launcher.exe entry point: the whole program is the start-up sequence.
#include <windows.h>

#include "core/LauncherStartup.h"

#include "Common/BoundaryGuard.h"
#include "Platform/System.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    Nimbo::SetMainThread();
    return Nimbo::GuardBoundary("WinMain", static_cast<int>(Nimbo::kExitCodeAborted),
                                [commandLine] { return Nimbo::RunLauncher(commandLine); });
}
