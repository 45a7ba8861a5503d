// The parts of the system services that need no system call.
#include "Platform/System.h"

#include <atomic>
#include <thread>

#include "Common/EngineContext.h"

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
    if (sMainThread.load() == std::thread::id())
        GetEngineContext(); // the first user of the engine context becomes the main thread
    return sMainThread.load() == std::this_thread::get_id();
}

} // namespace Nimbo
