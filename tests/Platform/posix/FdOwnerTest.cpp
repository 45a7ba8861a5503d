/*
 * Checks FdOwner and DirectoryStream against real descriptors: a move leaves the source empty and
 * closes nothing, leaving the scope closes the descriptor, a failed open gives an empty owner, and
 * Release hands the descriptor back unclosed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <utility>

#include "Platform/posix/FdOwner.h"

namespace Nimbo
{
namespace
{

bool IsOpenDescriptor(int descriptor)
{
    // fcntl with F_GETFD fails with -1 on a descriptor that is not open.
    return ::fcntl(descriptor, F_GETFD) != -1;
}

TEST(FdOwner, ClosesTheDescriptorOnce)
{
    int raw = -1;
    {
        FdOwner first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        raw = first.Get();
        FdOwner second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(IsOpenDescriptor(raw)) << "a move closes nothing";
    }
    EXPECT_FALSE(IsOpenDescriptor(raw));

    FdOwner failed(::open("/nonexistent/nimbo", O_RDONLY));
    EXPECT_FALSE(failed);

    FdOwner kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // After Release the caller owns the descriptor and closes it below.
    int released = kept.Release();
    EXPECT_TRUE(IsOpenDescriptor(released));
    ::close(released);
}

TEST(FdOwner, DirectoryStreamIsClosed)
{
    DirectoryStream stream(::opendir("/"));
    ASSERT_TRUE(stream);
    int descriptor = ::dirfd(stream.Get());
    EXPECT_TRUE(IsOpenDescriptor(descriptor));
    // Reset closes the stream, and with it the descriptor dirfd reported.
    stream.Reset();
    EXPECT_FALSE(IsOpenDescriptor(descriptor));
    EXPECT_FALSE(DirectoryStream(::opendir("/nonexistent/nimbo")));
}

} // namespace
} // namespace Nimbo
