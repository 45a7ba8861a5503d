#include "Base/ThreadIdentity.h"

#include <atomic>
#include <thread>

namespace Nimbo
{

namespace
{
// A default-constructed id stands for "no main thread recorded yet".
std::atomic<std::thread::id> sMainThread{std::thread::id()};
} // namespace

void SetMainThread()
{
    sMainThread.store(std::this_thread::get_id());
}

void NoteEngineThread()
{
    std::thread::id none;
    sMainThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool IsMainThread()
{
    // Asking counts as using the engine: the first thread to do so becomes
    // the main thread when none is recorded yet.
    NoteEngineThread();
    return sMainThread.load() == std::this_thread::get_id();
}

} // namespace Nimbo
