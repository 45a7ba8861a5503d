// The worker's OS half on Windows: a thread created suspended, an auto-reset
// started event, a manual-reset stopped event, a critical section for the
// queue and an event that ends the alertable sleep early.
#include "Platform/WorkerThread.h"

#include <cstdint>

#include "Platform/win32/WindowsHeaders.h"

namespace Nimbo
{

struct WorkerThread::Os
{
    static DWORD WINAPI Main(void* parameter)
    {
        static_cast<WorkerThread*>(parameter)->RunPasses();
        return 0;
    }

    HANDLE mThread = _null;
    DWORD mId = 0;
    HANDLE mStarted = _null;
    HANDLE mStopped = _null;
    HANDLE mWake = _null;
    CRITICAL_SECTION mQueueLock;
};

namespace
{
void CloseIfOpen(HANDLE& handle)
{
    if (handle != _null)
        CloseHandle(handle);
    handle = _null;
}
} // namespace

bool WorkerThread::OsCreate(bool suspended)
{
    (void)suspended; // the thread always starts suspended; Start resumes it
    Os* os = new Os();
    InitializeCriticalSection(&os->mQueueLock);
    os->mStarted = CreateEventW(_null, FALSE, FALSE, _null);
    os->mStopped = CreateEventW(_null, TRUE, FALSE, _null);
    os->mWake = CreateEventW(_null, FALSE, FALSE, _null);
    if (os->mStarted != _null && os->mStopped != _null && os->mWake != _null)
    {
        mOs = os;
        os->mThread = CreateThread(_null, 0, &Os::Main, this, CREATE_SUSPENDED, &os->mId);
        if (os->mThread != _null)
            return true;
        mOs = _null;
    }
    CloseIfOpen(os->mStarted);
    CloseIfOpen(os->mStopped);
    CloseIfOpen(os->mWake);
    DeleteCriticalSection(&os->mQueueLock);
    delete os;
    return false;
}

void WorkerThread::OsResume()
{
    ResumeThread(mOs->mThread);
}

void WorkerThread::OsDestroy()
{
    // The stopped event comes just before the thread returns; waiting for the
    // thread itself makes sure nothing of it outlives the worker object.
    WaitForSingleObject(mOs->mThread, INFINITE);
    CloseIfOpen(mOs->mThread);
    CloseIfOpen(mOs->mStarted);
    CloseIfOpen(mOs->mStopped);
    CloseIfOpen(mOs->mWake);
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
    SetEvent(mOs->mStarted);
}

void WorkerThread::OsWaitStarted()
{
    WaitForSingleObject(mOs->mStarted, INFINITE);
}

void WorkerThread::OsSignalStopped()
{
    SetEvent(mOs->mStopped);
}

void WorkerThread::OsWaitStopped()
{
    WaitForSingleObject(mOs->mStopped, INFINITE);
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
    return WaitForSingleObjectEx(mOs->mWake, static_cast<DWORD>(milliseconds), TRUE) == WAIT_TIMEOUT;
}

void WorkerThread::WakeSleeper()
{
    if (mOs != _null)
        SetEvent(mOs->mWake);
}

} // namespace Nimbo
