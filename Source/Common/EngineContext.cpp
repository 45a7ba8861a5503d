#include "Common/EngineContext.h"

#include "Base/DebugOutput.h"
#include "Base/ThreadIdentity.h"

namespace Nimbo
{

EngineContext::EngineContext() : mDebugOutput(&DebugOutput) {}

EngineContext& GetEngineContext()
{
    // Never destroyed: log lines and checks may run during static destruction.
    static EngineContext* sContext = []() {
        auto* context = new EngineContext();
        NoteEngineThread();
        return context;
    }();
    return *sContext;
}

} // namespace Nimbo
