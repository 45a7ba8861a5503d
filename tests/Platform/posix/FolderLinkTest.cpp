/*
 * Runs the shared folder-link cases with POSIX symbolic links, which can be removed without going
 * through them, so every case expects links to be removable. It also adds a case for a link to a
 * file and a link to nothing.
 */
#include <unistd.h>

#include "Platform/FolderLinkCases.h"
#include "Platform/posix/PosixText.h"

namespace Nimbo
{
namespace
{

bool MakeSymbolicLink(const _char* link, const _char* target)
{
    // Both paths arrive with backslashes and are turned into system paths; symlink takes the
    // target first and the link second.
    return ::symlink(ToSystemPath(target).c_str(), ToSystemPath(link).c_str()) == 0;
}

const Testing::FolderLinkMaker kSymbolicLinks = {&MakeSymbolicLink, true};

TEST(FolderLink, RemovingATreeLeavesLinkedFoldersAlone)
{
    Testing::RemovingATreeLeavesLinkedFoldersAlone(kSymbolicLinks);
}

TEST(FolderLink, RemovingALinkRemovesOnlyTheLink)
{
    Testing::RemovingALinkRemovesOnlyTheLink(kSymbolicLinks);
}

TEST(FolderLink, EnumerationStaysInsideTheTree)
{
    Testing::EnumerationStaysInsideTheTree(kSymbolicLinks);
}

// A link to a file is removed with the tree; the file stays.
TEST(FolderLink, FileLinksAreRemovedNotFollowed)
{
    Testing::TempFolder folder;
    ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"outside.txt").Text(), "o", 1));
    ASSERT_TRUE(CreateDirectoryTree(folder.Join(u"tree").Text()));
    ASSERT_TRUE(MakeSymbolicLink(folder.Join(u"tree\\to-file").Text(), folder.Join(u"outside.txt").Text()));
    // A dangling link leads nowhere, so removing the tree has to delete the link itself without
    // resolving it.
    ASSERT_TRUE(MakeSymbolicLink(folder.Join(u"tree\\dangling").Text(), folder.Join(u"nothing").Text()));
    EXPECT_TRUE(RemoveDirectoryTree(folder.Join(u"tree").Text()));
    EXPECT_FALSE(DirectoryExists(folder.Join(u"tree").Text()));
    EXPECT_TRUE(FileExists(folder.Join(u"outside.txt").Text()));
}

} // namespace
} // namespace Nimbo
