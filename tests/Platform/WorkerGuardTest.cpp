// A worker task that throws is stopped at the worker's boundary: the
// exception is logged, the task is dropped and the worker goes on with the
// next one instead of ending the process.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "Common/TestSupport.h"
#include "Platform/WorkerThread.h"

namespace Nimbo
{
namespace
{

std::atomic<int> gThrowingRuns{0};
std::atomic<int> gFollowingRuns{0};

bool ThrowingTask(WorkerThread*, void*, int)
{
    ++gThrowingRuns;
    throw std::runtime_error("task failed");
}

bool FollowingTask(WorkerThread*, void*, int)
{
    ++gFollowingRuns;
    return false;
}

TEST(WorkerGuardTest, ThrowingTaskIsLoggedDroppedAndTheWorkerGoesOn)
{
    Testing::LogCapture log;
    gThrowingRuns = 0;
    gFollowingRuns = 0;
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1, false));
    worker.Post(&ThrowingTask, nullptr, 0);
    worker.Post(&FollowingTask, nullptr, 0);
    for (int i = 0; i < 2000 && gFollowingRuns.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.Stop();
    EXPECT_EQ(gThrowingRuns.load(), 1) << "a task that threw must not be queued again";
    EXPECT_EQ(gFollowingRuns.load(), 1);
    EXPECT_NE(log.DebugText().find(u"[KL] Exception at worker task: task failed"), std::u16string::npos);
}

} // namespace
} // namespace Nimbo
