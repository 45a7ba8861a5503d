// A general task thread: web transfers and the start-up migration run on one.
//
// The thread runs passes over its task queue. A pass takes as many tasks as
// the queue held when it began, runs each outside the lock and queues it
// again when it returns true. Between passes the thread sleeps for the
// interval while tasks remain, ten times the interval when the queue was
// empty. Sleeps are alertable: Stop (and WakeSleeper) cut them short, so a
// stop never waits for a whole sleep.
//
// Thread rules: Post, StopRequested, IsIdle and WakeSleeper may be called
// from any thread; Start and Stop from the owner only, never from the worker
// itself. Destroying a worker stops it.
#pragma once

#include <atomic>

#include "Common/Queue.h"
#include "Common/Types.h"

namespace Nimbo
{

class WorkerThread
{
public:
    // Gets the worker, the task's user data and its integer argument; returns
    // true to be run again in the next pass.
    using TaskFunction = bool (*)(WorkerThread* worker, void* userData, int argument);

    static constexpr int kDefaultInterval = 100;
    static constexpr int kStopInterval = -1;

    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    // A new worker running the one task; null (nothing left behind) when the
    // thread or its events cannot be made. The caller stops and deletes it.
    static WorkerThread* StartWorker(TaskFunction function, void* userData);

    // Creates the events and the thread for a worker that has none; without
    // `suspended` waits until the thread has begun. False when it already
    // runs or the system refuses.
    bool Start(int interval, bool suspended);
    // Lets a thread created suspended run.
    bool Resume();

    // Appends a task; ignored once a stop was requested. A task queued when
    // the stop comes runs at most once more; Stop drops whatever is left.
    void Post(TaskFunction function, void* userData, int argument);

    // Requests the stop without waiting for it (any thread): StopRequested
    // turns true and a sleep ends; the owner still calls Stop to release it.
    void RequestStop();
    // Requests the stop, waits until the thread has ended, empties the queue
    // and releases the thread and its events. Does nothing without a thread.
    void Stop();

    bool StopRequested() const
    {
        return mInterval.load() == kStopInterval;
    }
    // True when the latest pass began with an empty queue.
    bool IsIdle() const
    {
        return mIdle.load() != 0;
    }
    bool IsRunning() const
    {
        return mOs != _null;
    }
    int Interval() const
    {
        return mInterval.load();
    }
    int QueuedTasks();

    // The system's id of the thread (0 without a thread), as log lines print it.
    void* ThreadId() const;
    static void* CurrentThreadId();

    // Sleeps on the worker's own thread for `milliseconds`; returns early when
    // the stop is requested or WakeSleeper is called. True when it slept the
    // whole time.
    bool AlertableSleep(int milliseconds);
    // Ends a current AlertableSleep of the worker thread.
    void WakeSleeper();

private:
    struct Task
    {
        TaskFunction mFunction = _null;
        void* mUserData = _null;
        int mArgument = 0;
    };
    // The OS half: thread, events, lock and the sleeper's wake-up.
    struct Os;

    void RunPasses();
    bool TakeTask(Task& task);

    // Implemented by the platform half.
    bool OsCreate(bool suspended);
    void OsResume();
    void OsDestroy();
    void OsLock();
    void OsUnlock();
    void OsSignalStarted();
    void OsWaitStarted();
    void OsSignalStopped();
    void OsWaitStopped();

    std::atomic<int> mInterval{kDefaultInterval};
    std::atomic<int> mIdle{0};
    std::atomic<int> mSuspended{0};
    bool mUseLock = true;
    Os* mOs = _null;
    Queue<Task> mTasks;
};

// Stops and deletes a worker the caller owns and forgets it (null is fine):
// what owners of transfer workers do when they abandon one.
void ReleaseWorker(WorkerThread*& worker);

} // namespace Nimbo
