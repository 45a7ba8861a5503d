// Removing and enumerating a tree that holds links to folders elsewhere: the
// cases are the same on both systems, only the way a link is made differs
// (posix/FolderLinkTest.cpp, win32/FolderLinkTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/TestSupport.h"
#include "Platform/File.h"

namespace Nimbo
{
namespace Testing
{

// Makes `link` a link to the folder `target`; false when the system cannot.
using MakeFolderLinkFunction = bool (*)(const _char* link, const _char* target);

struct FolderLinkMaker
{
    MakeFolderLinkFunction mMake;
    // False where the system cannot take a folder link away without going
    // through it (Wine with host symbolic links): the tree then cannot be
    // removed whole, yet nothing behind a link may be touched.
    bool mLinksRemovable;
};

inline void RecordName(const _char* name, void* context, void*)
{
    static_cast<std::vector<std::u16string>*>(context)->push_back(name);
}

// tree\inside.txt, tree\sub\deep.txt, and links that point out of the tree
// (tree\out, tree\sub\out2), back up to the tree (tree\sub\loop) and to a
// file outside (tree\file-out, where the system can make one). Outside holds
// precious.txt and below\kept.txt.
struct LinkedTree
{
    TempFolder mFolder;
    WideString mTree;
    WideString mOutside;

    bool Build(const FolderLinkMaker& maker)
    {
        mTree = mFolder.Join(u"tree");
        mOutside = mFolder.Join(u"outside");
        return WriteFileBytes(mFolder.Join(u"outside\\precious.txt").Text(), "p", 1) &&
               WriteFileBytes(mFolder.Join(u"outside\\below\\kept.txt").Text(), "k", 1) &&
               WriteFileBytes(mFolder.Join(u"tree\\inside.txt").Text(), "i", 1) &&
               WriteFileBytes(mFolder.Join(u"tree\\sub\\deep.txt").Text(), "d", 1) &&
               maker.mMake(mFolder.Join(u"tree\\out").Text(), mOutside.Text()) &&
               maker.mMake(mFolder.Join(u"tree\\sub\\out2").Text(), mOutside.Text()) &&
               maker.mMake(mFolder.Join(u"tree\\sub\\loop").Text(), mTree.Text());
    }

    void ExpectOutsideIntact() const
    {
        EXPECT_TRUE(FileExists(mFolder.Join(u"outside\\precious.txt").Text()));
        EXPECT_TRUE(FileExists(mFolder.Join(u"outside\\below\\kept.txt").Text()));
    }
};

inline void RemovingATreeLeavesLinkedFoldersAlone(const FolderLinkMaker& maker)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.Build(maker));
    ASSERT_TRUE(FileExists(tree.mFolder.Join(u"tree\\out\\precious.txt").Text())) << "the link leads outside";

    bool removed = RemoveDirectoryTree(tree.mTree.Text());
    tree.ExpectOutsideIntact();
    EXPECT_FALSE(FileExists(tree.mFolder.Join(u"tree\\inside.txt").Text()));
    EXPECT_FALSE(FileExists(tree.mFolder.Join(u"tree\\sub\\deep.txt").Text()));
    EXPECT_EQ(removed, maker.mLinksRemovable);
    EXPECT_EQ(DirectoryExists(tree.mTree.Text()), !maker.mLinksRemovable);
}

inline void RemovingALinkRemovesOnlyTheLink(const FolderLinkMaker& maker)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.Build(maker));
    for (const _char* name : {u"tree\\out", u"tree\\sub\\out2\\"})
    {
        WideString link = tree.mFolder.Join(name);
        EXPECT_EQ(RemoveDirectoryTree(link.Text()), maker.mLinksRemovable) << "the link itself is removed";
        EXPECT_EQ(DirectoryExists(link.Text()), !maker.mLinksRemovable);
        tree.ExpectOutsideIntact();
    }
    EXPECT_TRUE(FileExists(tree.mFolder.Join(u"tree\\inside.txt").Text()));
}

inline void EnumerationStaysInsideTheTree(const FolderLinkMaker& maker)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.Build(maker));

    // The loop link would make an endless walk; the outward links would
    // report files that are not in the tree.
    std::vector<std::u16string> files;
    EXPECT_EQ(ForEachFile(tree.mTree.Text(), true, &RecordName, &files, _null), 2);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::u16string>{u"inside.txt", u"sub\\deep.txt"}));

    std::vector<std::u16string> folders;
    EXPECT_EQ(ForEachSubfolder(tree.mTree.Text(), &RecordName, &folders, _null), 1);
    EXPECT_EQ(folders, (std::vector<std::u16string>{u"sub"}));
}

} // namespace Testing
} // namespace Nimbo
