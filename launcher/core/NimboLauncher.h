// The script class "_Launcher" (typeid 29): every property and method acts on
// the process-wide LauncherState or the main window record, so any number of
// objects behave alike. Start-up creates the global `_launcher`.
// Windows only, UI thread only.
#pragma once

#include "Script/ScriptObject.h"

namespace Nimbo
{

class IScriptManager;

class NimboLauncher : public ScriptObject
{
public:
    static constexpr int kTypeId = 29;
    static constexpr const char* kClassName = "_Launcher";

    explicit NimboLauncher(IScriptManager& manager);
    ~NimboLauncher() override;
};

// Registers "_Launcher" with its properties and methods, in the fixed order.
void RegisterLauncherClass(IScriptManager& manager);

// The script API targets, grouped by file: properties (NimboLauncher.cpp)
// and the window-building methods (LauncherWindowMethods.cpp). Each reads
// its arguments through the manager and returns its result count.
namespace LauncherApi
{
using Target = int (*)(IScriptManager& manager, ScriptObject* self);

struct Method
{
    const char* mName;
    Target mTarget;
};

// `abort` and the window-building methods, in registration order; the
// table ends with a null name.
const Method* WindowMethods();
} // namespace LauncherApi

} // namespace Nimbo
