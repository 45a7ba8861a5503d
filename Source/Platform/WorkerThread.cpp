/*
 * Runs the task-queue thread. StartWorker queues one task, creates the thread suspended and then
 * resumes it. RunPasses is the thread's loop: it runs passes over the queued tasks and sleeps
 * between them. RequestStop and Stop end it by storing kStopInterval and waking the sleep, so the
 * interval atomic is also the stop flag that Post, StopRequested and the pass loop all read. Stop
 * must come from another thread: it waits for OsSignalStopped before it clears the queue and
 * releases the OS half.
 */
#include "Platform/WorkerThread.h"

#include "Common/BoundaryGuard.h"

#include "Common/Assert.h"

namespace Nimbo
{

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread()
{
    Stop();
}

WorkerThread* WorkerThread::StartWorker(TaskFunction function, void* userData)
{
    WorkerThread* worker = new WorkerThread();
    // The task is queued before the thread exists, so the first pass already finds it.
    worker->Post(function, userData, 0);
    // Created suspended so that the interval is in place before the first pass.
    if (!worker->Start(kDefaultInterval, true) || !worker->Resume())
    {
        // Stop does nothing when no thread was made and otherwise undoes what Start managed, so a
        // failed start leaves nothing behind.
        worker->Stop();
        delete worker;
        return _null;
    }
    return worker;
}

bool WorkerThread::Start(int interval, bool suspended)
{
    if (mOs != _null)
        return false;
    mInterval.store(interval);
    // The worker is marked suspended first and only the non-suspended path clears the mark, so a
    // later Resume knows whether the thread still waits.
    mSuspended.store(1);
    if (!OsCreate(suspended))
        return false;
    if (!suspended)
    {
        mSuspended.store(0);
        OsResume();
        OsWaitStarted();
    }
    return true;
}

bool WorkerThread::Resume()
{
    if (mOs == _null)
        return false;
    // The exchange lets only the call that finds the mark set resume the thread, so a second
    // Resume, such as the one Stop issues, resumes nothing twice.
    if (mSuspended.exchange(0) != 0)
        OsResume();
    return true;
}

void WorkerThread::Post(TaskFunction function, void* userData, int argument)
{
    // A null function, or a worker already told to stop, drops the task silently.
    if (function == _null || StopRequested())
        return;
    Task task;
    task.mFunction = function;
    task.mUserData = userData;
    task.mArgument = argument;
    if (mUseLock)
        OsLock();
    mTasks.Push(task);
    if (mUseLock)
        OsUnlock();
}

int WorkerThread::QueuedTasks()
{
    if (mUseLock)
        OsLock();
    int count = mTasks.Length();
    if (mUseLock)
        OsUnlock();
    return count;
}

void WorkerThread::RequestStop()
{
    if (mOs == _null)
        return;
    // Storing kStopInterval is the stop request itself.
    mInterval.store(kStopInterval);
    WakeSleeper();
}

void WorkerThread::Stop()
{
    if (mOs == _null)
        return;
    // On the worker's own thread, waiting for the stop would never return, so only the request is
    // stored and the loop ends at its next check.
    if (!NIMBO_ASSERT_TEXT(ThreadId() != CurrentThreadId(), u"Stop called on the worker itself"))
    {
        mInterval.store(kStopInterval);
        return;
    }
    mInterval.store(kStopInterval);
    WakeSleeper();
    // A thread that was never resumed would never see the request.
    Resume();
    OsWaitStopped();
    if (mUseLock)
        OsLock();
    // Tasks that never ran are dropped here and are not run.
    mTasks.Clear();
    if (mUseLock)
        OsUnlock();
    OsDestroy();
}

bool WorkerThread::TakeTask(Task& task)
{
    if (mUseLock)
        OsLock();
    bool taken = !mTasks.IsEmpty();
    if (taken)
        task = mTasks.Pop();
    if (mUseLock)
        OsUnlock();
    return taken;
}

void WorkerThread::RunPasses()
{
    // Releases the owner waiting in OsWaitStarted.
    OsSignalStarted();
    for (;;)
    {
        // The count is taken once, so a pass runs at most as many tasks as the queue held when it
        // began, and a task that keeps returning true cannot hold the thread inside one pass.
        int count = QueuedTasks();
        mIdle.store(count == 0 ? 1 : 0);
        for (int i = 0; i < count; ++i)
        {
            Task task;
            if (!TakeTask(task))
                break;
            // A task that throws is dropped: it is not run again.
            if (GuardBoundary("worker task", false,
                              [&] { return task.mFunction(this, task.mUserData, task.mArgument); }))
            {
                if (mUseLock)
                    OsLock();
                mTasks.Push(task);
                if (mUseLock)
                    OsUnlock();
            }
            // A stop request ends the pass early; the tasks not yet run stay queued for Stop to
            // drop.
            if (StopRequested())
                break;
        }
        int interval = mInterval.load();
        if (interval == kStopInterval)
            break;
        // With the default interval of 100 ms the thread sleeps 100 ms while tasks remain and 1000
        // ms when the queue is empty; a stop or WakeSleeper cuts either sleep short.
        AlertableSleep(QueuedTasks() > 0 ? interval : interval * 10);
    }
    OsSignalStopped();
}

void ReleaseWorker(WorkerThread*& worker)
{
    if (worker == _null)
        return;
    worker->Stop();
    delete worker;
    worker = _null;
}

} // namespace Nimbo
