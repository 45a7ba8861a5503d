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

// The limit is 1023 bytes of system text (UTF-8 here), not 1023 units: the
// "é" padding inside the script's comment takes two bytes a unit. One byte
// over is refused rather than cut.
TEST(Process, StartProcessTakesAtMost1023Bytes)
{
    Testing::TempFolder folder;
    const std::u16string command = u"/bin/sh -c \"echo started > marker.txt #";
    struct Case
    {
        std::size_t twoByteUnits; // "é" in the comment
        std::size_t bytes;        // the whole line, the closing quote included
        bool started;
    } cases[] = {
        {0, 1023, true},
        {0, 1024, false},
        {400, 1023, true},
        {400, 1024, false},
    };
    for (const Case& c : cases)
    {
        const std::size_t oneByteUnits = c.bytes - command.size() - 1 - 2 * c.twoByteUnits;
        std::u16string line =
            command + std::u16string(c.twoByteUnits, u'\u00E9') + std::u16string(oneByteUnits, u'x') + u"\"";
        WideString marker = folder.Join(u"marker.txt");
        DeleteFile(marker.Text());
        EXPECT_EQ(StartProcess(line.c_str(), folder.Path().Text()), c.started) << c.bytes << " bytes";
        if (c.twoByteUnits > 0)
            EXPECT_LT(line.size(), 1023u) << "within the limit in units";
        if (c.started)
            ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
    }
    std::u16string longFolder(1024, u'f');
    EXPECT_FALSE(StartProcess(u"/bin/true", longFolder.c_str())) << "the working folder has the same limit";
}

} // namespace
} // namespace Nimbo
