// The process-wide record shared by the engine's services: the log channels,
// the random seed and the central managers.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

class IScriptManager;
class IResourceManager;
class IResourceCache;

// Receives one piece of a log line. `handle` is whatever was installed with the
// sink (a file for the file sink); `newline` asks for a line break after it.
using LogSink = void (*)(const _char* text, void* handle, bool newline);
using CloseSinksFunction = void (*)();
using DebugOutputFunction = void (*)(const _char* text);

struct EngineContext
{
    EngineContext();

    _dword mRandomSeed = 0;

    LogSink mTraceSink = _null;
    void* mTraceHandle = _null;
    LogSink mErrorSink = _null;
    void* mErrorHandle = _null;
    CloseSinksFunction mCloseSinks = _null;

    // Process-wide logging switches, 1 = on.
    _byte mLoggingEnabled = 1;
    _byte mDatePrefix = 1;
    _byte mLineEnd = 1;

    IScriptManager* mScriptManager = _null;
    IResourceManager* mResourceManager = _null;
    // The resource cache, while one exists (the launcher itself never makes one).
    IResourceCache* mResourceCache = _null;

    // Where lines go when a channel has no sink: the debugger output of the
    // platform. Tests put their own capture here.
    DebugOutputFunction mDebugOutput;
};

EngineContext& GetEngineContext();

} // namespace Nimbo
