// The stage loop's exit state (`exitState`): the loop runs while it is
// kExitRunning. The window layer sets it through its hooks.
#pragma once

namespace Nimbo
{

enum ExitState : int
{
    kExitRunning = 0,
    kExitConfirmed = 1,
    kExitAtOnce = 2,
    kExitAsking = 3,
};

} // namespace Nimbo
