// Set-up shared by the fuzz targets.
#pragma once

#include "Common/EngineContext.h"

namespace Nimbo
{

// Silences the engine's log sinks and debugger output once per process: a
// fuzz run logs every malformed input it is fed.
inline void SilenceEngineLogs()
{
    static const bool sSilenced = [] {
        EngineContext& context = GetEngineContext();
        context.mDebugOutput = [](const _char*) {};
        context.mTraceSink = nullptr;
        context.mErrorSink = nullptr;
        return true;
    }();
    (void)sSilenced;
}

} // namespace Nimbo
