// WorkerThread: passes, re-queued tasks, idle flag, stop signalling and
// clean teardown. No server needed.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/System.h"
#include "Platform/WorkerThread.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace
{

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Counter
{
    std::atomic<int> mRuns{0};
    std::atomic<int> mLastArgument{0};
    int mRepeatUntil = 0; // the task asks to run again until it ran this often
};

bool CountingTask(WorkerThread*, void* userData, int argument)
{
    Counter& counter = *static_cast<Counter*>(userData);
    counter.mLastArgument = argument;
    return ++counter.mRuns < counter.mRepeatUntil;
}

template <typename Predicate> bool WaitFor(Predicate predicate, int milliseconds)
{
    Clock::time_point start = Clock::now();
    while (!predicate())
    {
        if (MsSince(start) > milliseconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(WorkerThreadTest, StartWorkerRunsTheTaskUntilItDeclines)
{
    Counter counter;
    counter.mRepeatUntil = 3;
    WorkerThread* worker = WorkerThread::StartWorker(&CountingTask, &counter);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Interval(), WorkerThread::kDefaultInterval);
    // Three passes 100 ms apart, then the queue is empty and the worker idles.
    ASSERT_TRUE(WaitFor([&] { return worker->IsIdle(); }, 3000));
    EXPECT_EQ(counter.mRuns.load(), 3);
    EXPECT_EQ(worker->QueuedTasks(), 0);
    worker->Stop();
    EXPECT_TRUE(worker->StopRequested());
    EXPECT_FALSE(worker->IsRunning());
    delete worker;
}

TEST(WorkerThreadTest, PostedTasksRunWithTheirArgumentOnTheNextPass)
{
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(10, false));
    Counter counter;
    counter.mRepeatUntil = 1;
    worker.Post(&CountingTask, &counter, 77);
    // An idle worker sleeps ten intervals (100 ms here) before it looks again.
    ASSERT_TRUE(WaitFor([&] { return counter.mRuns.load() == 1; }, 2000));
    EXPECT_EQ(counter.mLastArgument.load(), 77);
    worker.Stop();
    worker.Post(&CountingTask, &counter, 1);
    EXPECT_EQ(worker.QueuedTasks(), 0);
}

TEST(WorkerThreadTest, BusyPassesFollowTheIntervalAndIdlePassesTenTimesIt)
{
    WorkerThread worker;
    Counter counter;
    counter.mRepeatUntil = 1 << 30;
    worker.Post(&CountingTask, &counter, 0);
    ASSERT_TRUE(worker.Start(50, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int busyRuns = counter.mRuns.load();
    worker.Stop();
    // About 20 passes of 50 ms; generous bounds for a loaded machine.
    EXPECT_GE(busyRuns, 8);
    EXPECT_LE(busyRuns, 25);
    EXPECT_FALSE(worker.IsIdle());

    // Idle: a task posted right after an idle pass waits ~500 ms (10 x 50).
    WorkerThread idle;
    ASSERT_TRUE(idle.Start(50, false));
    ASSERT_TRUE(WaitFor([&] { return idle.IsIdle(); }, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Counter late;
    late.mRepeatUntil = 1;
    Clock::time_point posted = Clock::now();
    idle.Post(&CountingTask, &late, 0);
    ASSERT_TRUE(WaitFor([&] { return late.mRuns.load() == 1; }, 3000));
    EXPECT_GE(MsSince(posted), 300);
    idle.Stop();
}

TEST(WorkerThreadTest, StopCutsAnIdleSleepShortAndEmptiesTheQueue)
{
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1000, false)); // idle sleep: 10 s
    ASSERT_TRUE(WaitFor([&] { return worker.IsIdle(); }, 2000));
    Counter counter;
    counter.mRepeatUntil = 1;
    counter.mRepeatUntil = 1 << 30;
    worker.Post(&CountingTask, &counter, 0); // would run only after the sleep
    Clock::time_point start = Clock::now();
    worker.Stop();
    EXPECT_LT(MsSince(start), 1000);
    // The woken pass may run it once; it asked to run again and was dropped.
    EXPECT_LE(counter.mRuns.load(), 1);
    EXPECT_EQ(worker.QueuedTasks(), 0);
}

TEST(WorkerThreadTest, SuspendedThreadWaitsForResumeAndStopsWithoutIt)
{
    Counter counter;
    counter.mRepeatUntil = 1;
    {
        WorkerThread worker;
        worker.Post(&CountingTask, &counter, 0);
        ASSERT_TRUE(worker.Start(10, true));
        EXPECT_FALSE(worker.Start(10, true)); // one thread per worker
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counter.mRuns.load(), 0);
        ASSERT_TRUE(worker.Resume());
        ASSERT_TRUE(WaitFor([&] { return counter.mRuns.load() == 1; }, 2000));
    }
    WorkerThread never;
    ASSERT_TRUE(never.Start(10, true));
    never.Stop(); // must not wait for a thread that never ran
}

struct StopWatcher
{
    std::atomic<int> mSawStop{0};
    std::atomic<int> mStarted{0};
};

bool SleepUntilStopTask(WorkerThread* worker, void* userData, int)
{
    StopWatcher& watcher = *static_cast<StopWatcher*>(userData);
    watcher.mStarted = 1;
    while (!worker->StopRequested())
        worker->AlertableSleep(5000);
    watcher.mSawStop = 1;
    return true;
}

TEST(WorkerThreadTest, StopWaitsForTheRunningTaskAndWakesItsSleep)
{
    StopWatcher watcher;
    WorkerThread* worker = WorkerThread::StartWorker(&SleepUntilStopTask, &watcher);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitFor([&] { return watcher.mStarted.load() == 1; }, 2000));
    Clock::time_point start = Clock::now();
    worker->Stop();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(watcher.mSawStop.load(), 1);
    delete worker;
}

TEST(WorkerThreadTest, ThousandStartStopCyclesLeaveNoThreadOrHandle)
{
    int threadsBefore = Testing::CountThreads();
    int handlesBefore = Testing::CountHandles();
    Counter counter;
    counter.mRepeatUntil = 0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 1000; ++i)
    {
        WorkerThread* worker = WorkerThread::StartWorker(&CountingTask, &counter);
        ASSERT_NE(worker, nullptr);
        if (i % 2 == 0)
            worker->Stop(); // the other half stop in the destructor
        delete worker;
    }
    // Every task ran: the first pass always takes what was queued at start.
    EXPECT_EQ(counter.mRuns.load(), 1000);
    EXPECT_LT(MsSince(start), 60000);
    EXPECT_EQ(Testing::CountThreads(), threadsBefore);
    EXPECT_EQ(Testing::CountHandles(), handlesBefore);
}

} // namespace
} // namespace Nimbo
