#include <gtest/gtest.h>

#include "Common/TestSupport.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/Process.h"

namespace Nimbo
{
namespace
{

TEST(Process, StartsInTheWorkingFolderWithQuotedArguments)
{
    Testing::TempFolder folder;
    // The quoted part is one argument: the shell gets the whole script.
    ASSERT_TRUE(StartProcess(u"/bin/sh -c \"echo started > marker.txt\"", folder.Path().Text()));
    WideString marker = folder.Join(u"marker.txt");
    ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
    std::vector<unsigned char> bytes = Testing::ReadFileBytes(marker.Text());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "started\n");

    EXPECT_FALSE(StartProcess(u"/bin/sh -c true", folder.Join(u"missing-folder").Text()));
}

} // namespace
} // namespace Nimbo
