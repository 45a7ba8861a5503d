// The worker's OS half on POSIX: std::thread, a mutex for the queue and small
// condition-variable events standing in for the Windows events.
#include "Platform/WorkerThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Nimbo
{

namespace
{

class Event
{
public:
    explicit Event(bool manualReset) : mManualReset(manualReset) {}

    void Set()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSignalled = true;
        mCondition.notify_all();
    }

    void Wait()
    {
        std::unique_lock<std::mutex> hold(mMutex);
        mCondition.wait(hold, [this] { return mSignalled; });
        if (!mManualReset)
            mSignalled = false;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mSignalled = false;
    bool mManualReset;
};

} // namespace

struct WorkerThread::Os
{
    Os() : mStarted(false), mStopped(true), mResumed(true) {}

    static void Main(WorkerThread* worker)
    {
        worker->mOs->mResumed.Wait();
        worker->RunPasses();
    }

    std::thread mThread;
    pthread_t mId{};
    std::mutex mQueueLock;
    Event mStarted;
    Event mStopped;
    Event mResumed; // stands in for a thread created suspended

    // The sleeper's wake-up: a generation count bumped by WakeSleeper.
    std::mutex mSleepMutex;
    std::condition_variable mSleepCondition;
    unsigned mWakeCount = 0;
};

bool WorkerThread::OsCreate(bool suspended)
{
    Os* os = new Os();
    mOs = os;
    try
    {
        os->mThread = std::thread(&Os::Main, this);
    }
    catch (...)
    {
        mOs = _null;
        delete os;
        return false;
    }
    os->mId = os->mThread.native_handle();
    // The thread waits for mResumed before its first pass; Start and
    // StartWorker resume it when they are ready (`suspended` only decides when).
    (void)suspended;
    return true;
}

void WorkerThread::OsResume()
{
    mOs->mResumed.Set();
}

void WorkerThread::OsDestroy()
{
    if (mOs->mThread.joinable())
        mOs->mThread.join();
    delete mOs;
    mOs = _null;
}

void WorkerThread::OsLock()
{
    if (mOs != _null)
        mOs->mQueueLock.lock();
}

void WorkerThread::OsUnlock()
{
    if (mOs != _null)
        mOs->mQueueLock.unlock();
}

void WorkerThread::OsSignalStarted()
{
    mOs->mStarted.Set();
}

void WorkerThread::OsWaitStarted()
{
    mOs->mStarted.Wait();
}

void WorkerThread::OsSignalStopped()
{
    mOs->mStopped.Set();
}

void WorkerThread::OsWaitStopped()
{
    mOs->mStopped.Wait();
}

void* WorkerThread::ThreadId() const
{
    return mOs != _null ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(mOs->mId)) : _null;
}

void* WorkerThread::CurrentThreadId()
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(pthread_self()));
}

bool WorkerThread::AlertableSleep(int milliseconds)
{
    if (mOs == _null || milliseconds <= 0)
        return milliseconds <= 0;
    Os* os = mOs;
    std::unique_lock<std::mutex> hold(os->mSleepMutex);
    unsigned generation = os->mWakeCount;
    return !os->mSleepCondition.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                         [&] { return os->mWakeCount != generation || StopRequested(); });
}

void WorkerThread::WakeSleeper()
{
    if (mOs == _null)
        return;
    std::lock_guard<std::mutex> hold(mOs->mSleepMutex);
    ++mOs->mWakeCount;
    mOs->mSleepCondition.notify_all();
}

} // namespace Nimbo
