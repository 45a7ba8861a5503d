/*
 * Exercises the platform layer: File's create, write, read, move and close rules, the folder
 * helpers CreateDirectoryTree, DirectoryExists, FileExists and RemoveDirectoryTree, and system
 * queries for paths, process id, local time, environment variables and the main thread. Each file
 * test works inside a Testing::TempFolder, and the RemoveDirectoryTree test relies on that folder
 * and its contents being gone once it leaves scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/System.h"

namespace Nimbo
{
namespace
{

TEST(File, CreateMakesMissingFoldersAndReplacesContent)
{
    Testing::TempFolder folder;
    // Backslash separators in the name; Create is expected to make the missing a, b and c folders
    // before it opens the file.
    WideString path = folder.Join(u"a\\b\\c\\file.bin");
    File file;
    ASSERT_TRUE(file.Create(path.Text()));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("0123456789", 10));
    int written = 0;
    // The optional out count reports the bytes written; 10 plus 2 bytes gives the size of 12.
    EXPECT_TRUE(file.Write("ab", 2, &written));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(file.Size(), 12u);

    // Moving leaves the source closed, so its writes fail, while the new object owns the open
    // file; closing it lets the size be read back from disk.
    File other(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_TRUE(other.IsOpen());
    other.Close();

    EXPECT_EQ(Testing::ReadFileBytes(path.Text()).size(), 12u);
    // The moved-from object can be used again, and Create on an existing path empties it.
    ASSERT_TRUE(file.Create(path.Text()));
    file.Close();
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()).size(), 0u) << "an existing file is emptied";
}

TEST(File, ReadRulesForShortReads)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"data");
    ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), "0123456789", 10));
    File file;
    ASSERT_TRUE(file.OpenRead(path.Text()));
    char buffer[16];
    // Ten bytes: the first read takes 6 and leaves 4, and a read without an out count fails when
    // fewer bytes remain than were asked for.
    EXPECT_TRUE(file.Read(buffer, 6));
    EXPECT_FALSE(file.Read(buffer, 6)) << "only 4 left, no out count";
    ASSERT_TRUE(file.OpenRead(path.Text()));
    int got = 0;
    EXPECT_TRUE(file.Read(buffer, 6));
    // With an out count a short read succeeds and reports 4, the bytes from offset 6 on; a
    // zero-length read succeeds even at the end.
    EXPECT_TRUE(file.Read(buffer, 16, &got));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::memcmp(buffer, "6789", 4), 0);
    EXPECT_TRUE(file.Read(buffer, 0));

    // A default File is closed: reads fail, Size reports 0, and opening a missing path fails.
    File closed;
    EXPECT_FALSE(closed.Read(buffer, 1));
    EXPECT_EQ(closed.Size(), 0u);
    EXPECT_FALSE(closed.OpenRead(folder.Join(u"missing").Text()));
}

TEST(File, CreateDirectoryTreeEdgeCases)
{
    Testing::TempFolder folder;
    // An empty path fails; an existing folder succeeds with or without a trailing backslash.
    EXPECT_FALSE(CreateDirectoryTree(u""));
    EXPECT_TRUE(CreateDirectoryTree(folder.Path().Text()));
    WideString withSeparator = StringFormatter::FormatString(u"%ls\\", folder.Path().Text());
    EXPECT_TRUE(CreateDirectoryTree(withSeparator.Text()));

    // Backslash and slash separators may be mixed in one path.
    WideString deep = folder.Join(u"x\\y/z");
    EXPECT_TRUE(CreateDirectoryTree(deep.Text()));
    EXPECT_TRUE(DirectoryExists(deep.Text()));

    // A missing folder with a trailing separator is created, but the final
    // creation of the whole path then fails.
    WideString trailing = folder.Join(u"new\\");
    EXPECT_FALSE(CreateDirectoryTree(trailing.Text()));
    EXPECT_TRUE(DirectoryExists(folder.Join(u"new").Text()));

    WideString file = folder.Join(u"plain");
    ASSERT_TRUE(Testing::WriteFileBytes(file.Text(), "x", 1));
    EXPECT_TRUE(FileExists(file.Text()));
    EXPECT_FALSE(DirectoryExists(file.Text()));
    EXPECT_FALSE(FileExists(folder.Path().Text()));
    // A path below a regular file cannot be created.
    EXPECT_FALSE(CreateDirectoryTree(folder.Join(u"plain\\below").Text()));
}

TEST(File, RemoveDirectoryTree)
{
    WideString path;
    {
        // The scope ends the TempFolder, which takes the nested a\b\file and top with it, as the
        // check after the block shows.
        Testing::TempFolder folder;
        path = folder.Path();
        ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"a\\b\\file").Text(), "x", 1));
        ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"top").Text(), "y", 1));
        EXPECT_FALSE(RemoveDirectoryTree(folder.Join(u"top").Text())) << "not a folder";
    }
    EXPECT_FALSE(DirectoryExists(path.Text()));
}

TEST(System, ProgramFolderAndProcess)
{
    WideString program = GetModulePath();
    EXPECT_FALSE(program.IsEmpty());
    EXPECT_TRUE(FileExists(program.Text()));
    EXPECT_TRUE(DirectoryExists(GetCurrentFolder().Text()));
    EXPECT_TRUE(DirectoryExists(GetTempFolder().Text()));
    EXPECT_NE(GetProcessIdentifier(), 0u);

    // Only loose bounds on the time fields are checked; 60 leaves room for a leap second.
    DateTime now;
    GetLocalDateTime(now);
    EXPECT_GE(now.mYear, 2020);
    EXPECT_GE(now.mMonth, 1);
    EXPECT_LE(now.mMonth, 12);
    EXPECT_LE(now.mSecond, 60);
}

TEST(System, EnvironmentStrings)
{
    WideString value;
    // The name holds brackets and a dash and the value a non-ASCII character; a null value removes
    // the variable, after which the lookup fails.
    EXPECT_TRUE(SetEnvironmentString(u"[NIMBO-TEST]", u"YES \u00E9"));
    EXPECT_TRUE(GetEnvironmentString(u"[NIMBO-TEST]", value));
    EXPECT_EQ(value, u"YES \u00E9");
    EXPECT_TRUE(SetEnvironmentString(u"[NIMBO-TEST]", nullptr));
    EXPECT_FALSE(GetEnvironmentString(u"[NIMBO-TEST]", value));
}

TEST(System, MainThread)
{
    EXPECT_TRUE(IsMainThread());
    bool worker = true;
    // The worker must see false; join makes its write visible before the check.
    std::thread thread([&worker]() { worker = IsMainThread(); });
    thread.join();
    EXPECT_FALSE(worker);
}

} // namespace
} // namespace Nimbo
