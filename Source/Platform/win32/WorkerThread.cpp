// The worker's OS half on Windows: a thread created suspended, an auto-reset
// started event, a manual-reset stopped event, a critical section for the
// queue and an event that ends the alertable sleep early.
#include "Platform/WorkerThread.h"

#include <cstdint>

#include "Platform/win32/WindowsHeaders.h"

#include "Platform/win32/HandleOwners.h"

namespace Nimbo
{

struct WorkerThread::Os
{
    static DWORD WINAPI Main(void* parameter)
    {
        static_cast<WorkerThread*>(parameter)->RunPasses();
        return 0;
    }

    KernelHandle mThread;
    DWORD mId = 0;
    KernelHandle mStarted;
    KernelHandle mStopped;
    KernelHandle mWake;
    CRITICAL_SECTION mQueueLock;
};

bool WorkerThread::OsCreate(bool suspended)
{
    (void)suspended; // the thread always starts suspended; Start resumes it
    Os* os = new Os();
    InitializeCriticalSection(&os->mQueueLock);
    os->mStarted.Reset(CreateEventW(_null, FALSE, FALSE, _null));
    os->mStopped.Reset(CreateEventW(_null, TRUE, FALSE, _null));
    os->mWake.Reset(CreateEventW(_null, FALSE, FALSE, _null));
    if (os->mStarted && os->mStopped && os->mWake)
    {
        mOs = os;
        os->mThread.Reset(CreateThread(_null, 0, &Os::Main, this, CREATE_SUSPENDED, &os->mId));
        if (os->mThread)
            return true;
        mOs = _null;
    }
    DeleteCriticalSection(&os->mQueueLock);
    delete os;
    return false;
}

void WorkerThread::OsResume()
{
    ResumeThread(mOs->mThread.Get());
}

void WorkerThread::OsDestroy()
{
    // The stopped event comes just before the thread returns; waiting for the
    // thread itself makes sure nothing of it outlives the worker object.
    WaitForSingleObject(mOs->mThread.Get(), INFINITE);
    DeleteCriticalSection(&mOs->mQueueLock);
    delete mOs;
    mOs = _null;
}

void WorkerThread::OsLock()
{
    if (mOs != _null)
        EnterCriticalSection(&mOs->mQueueLock);
}

void WorkerThread::OsUnlock()
{
    if (mOs != _null)
        LeaveCriticalSection(&mOs->mQueueLock);
}

void WorkerThread::OsSignalStarted()
{
    SetEvent(mOs->mStarted.Get());
}

void WorkerThread::OsWaitStarted()
{
    WaitForSingleObject(mOs->mStarted.Get(), INFINITE);
}

void WorkerThread::OsSignalStopped()
{
    SetEvent(mOs->mStopped.Get());
}

void WorkerThread::OsWaitStopped()
{
    WaitForSingleObject(mOs->mStopped.Get(), INFINITE);
}

void* WorkerThread::ThreadId() const
{
    return mOs != _null ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(mOs->mId)) : _null;
}

void* WorkerThread::CurrentThreadId()
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
}

bool WorkerThread::AlertableSleep(int milliseconds)
{
    if (mOs == _null || milliseconds <= 0)
        return milliseconds <= 0;
    if (StopRequested())
        return false;
    return WaitForSingleObjectEx(mOs->mWake.Get(), static_cast<DWORD>(milliseconds), TRUE) == WAIT_TIMEOUT;
}

void WorkerThread::WakeSleeper()
{
    if (mOs != _null)
        SetEvent(mOs->mWake.Get());
}

} // namespace Nimbo
