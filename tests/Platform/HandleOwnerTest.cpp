// The owner rules on a counting handle type: each valid handle is closed
// exactly once, whatever moves, resets and releases happen in between.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Platform/HandleOwner.h"

namespace Nimbo
{
namespace
{

// Handles are small ints; 0 is none and -1 is a failure value (as
// INVALID_HANDLE_VALUE or a failed open), both never closed.
struct CountingTraits
{
    using Handle = int;
    static std::vector<int>& Closed()
    {
        static std::vector<int> closed;
        return closed;
    }
    static Handle None()
    {
        return 0;
    }
    static bool IsValid(Handle handle)
    {
        return handle > 0;
    }
    static void Close(Handle handle)
    {
        Closed().push_back(handle);
    }
};
using Owner = HandleOwner<CountingTraits>;

class HandleOwnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CountingTraits::Closed().clear();
    }
    static const std::vector<int>& Closed()
    {
        return CountingTraits::Closed();
    }
};

TEST_F(HandleOwnerTest, ClosesOnceWhenDestroyed)
{
    {
        Owner owner(7);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.Get(), 7);
    }
    EXPECT_EQ(Closed(), std::vector<int>{7});
    {
        Owner none;
        Owner failed(-1);
        EXPECT_FALSE(none);
        EXPECT_FALSE(failed);
    }
    EXPECT_EQ(Closed(), std::vector<int>{7}) << "none and failure values are never closed";
}

TEST_F(HandleOwnerTest, MovingHandsTheHandleOver)
{
    {
        Owner first(1);
        Owner second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), 1);

        Owner third(3);
        third = std::move(second); // 3 is closed, 1 moves on
        EXPECT_EQ(Closed(), std::vector<int>{3});
        EXPECT_FALSE(second);
        EXPECT_EQ(third.Get(), 1);

        Owner& alias = third;
        third = std::move(alias);
        EXPECT_EQ(third.Get(), 1) << "assigning to itself keeps the handle";
        EXPECT_EQ(Closed(), std::vector<int>{3});
    }
    EXPECT_EQ(Closed(), (std::vector<int>{3, 1}));
}

TEST_F(HandleOwnerTest, ResetReleaseAndReceive)
{
    Owner owner(4);
    owner.Reset(5);
    EXPECT_EQ(Closed(), std::vector<int>{4});
    owner.Reset(5);
    EXPECT_EQ(Closed(), std::vector<int>{4}) << "resetting to the same handle does not close it";

    EXPECT_EQ(owner.Release(), 5);
    EXPECT_FALSE(owner);
    owner.Reset();
    EXPECT_EQ(Closed(), std::vector<int>{4}) << "a released handle is the caller's";

    owner.Reset(6);
    int* slot = owner.Receive();
    EXPECT_EQ(Closed(), (std::vector<int>{4, 6})) << "receiving closes what was held";
    *slot = 8;
    EXPECT_EQ(owner.Get(), 8);
    owner.Reset();
    EXPECT_EQ(Closed(), (std::vector<int>{4, 6, 8}));
}

} // namespace
} // namespace Nimbo
