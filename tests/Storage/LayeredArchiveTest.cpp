/*
 * Tests a HashArchive that stacks a read-only base pack under a writable top pack, opened in that
 * order on one object. Each test opens the stack and changes it through the top layer. It then
 * destroys the archive and opens a new one on the same files to check what stayed on disk.
 * Removals must hide base items, later writes must win over base copies and deletion markers, and
 * the base file itself must keep its original contents.
 */
#include <gtest/gtest.h>

#include "Storage/ResourceName.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

class LayeredArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mBase = mFolder.Join(u"base.fod");
        mTop = mFolder.Join(u"top.fod");
        HashArchive base(&mCore, u"");
        ASSERT_TRUE(base.Create(mBase.Text(), 64));
        ASSERT_TRUE(WriteItem(base, u"x", Bytes("base x")));
        ASSERT_TRUE(WriteItem(base, u"y", Bytes("base y")));
        // The top pack gets no items, so each test starts with only x and y visible, both coming
        // from the base.
        HashArchive top(&mCore, u"");
        ASSERT_TRUE(top.Create(mTop.Text(), 64));
    }

    // Base read-only first, then the writable pack, as the manager stacks them.
    void Stack(HashArchive& archive)
    {
        // The base must be opened first and read-only, then the top as writable; IsReadOnly
        // returning false confirms the stack as a whole accepts writes.
        ASSERT_TRUE(archive.Open(mBase.Text(), false, 0, 0));
        ASSERT_TRUE(archive.Open(mTop.Text(), true, 0, 0));
        ASSERT_FALSE(archive.IsReadOnly());
    }

    // Both a missing item and a stored item come back as one string, so each expectation is a
    // single string comparison.
    std::string Content(HashArchive& archive, const _char* name)
    {
        std::vector<_byte> bytes;
        if (!ReadItem(archive, name, bytes))
            return "<absent>";
        return std::string(bytes.begin(), bytes.end());
    }

    TempFolder mFolder;
    StorageCore mCore;
    WideString mBase, mTop;
};

TEST_F(LayeredArchiveTest, DeletionMarkersHideBaseItemsAcrossReopening)
{
    {
        HashArchive archive(&mCore, u"");
        Stack(archive);
        ASSERT_TRUE(archive.Remove(u"x"));
        EXPECT_EQ(Content(archive, u"x"), "<absent>");
        // Removing an item that lives only in the base leaves exactly one marker in the top layer
        // instead of changing the base.
        EXPECT_EQ(archive.Inspect().mDeletionMarkers, 1);
    }
    {
        HashArchive archive(&mCore, u"");
        Stack(archive);
        EXPECT_EQ(Content(archive, u"x"), "<absent>");
        EXPECT_EQ(Content(archive, u"y"), "base y");
        // With a null callback Enumerate returns the visible count: x is hidden, so only y is
        // counted.
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 1);
    }
    // The base pack itself is never touched.
    HashArchive base(&mCore, u"");
    ASSERT_TRUE(base.Open(mBase.Text(), false, 0, 0));
    EXPECT_EQ(Content(base, u"x"), "base x");
}

// The marker and the new item can sit in either table order; both must
// leave the new item visible after reopening.
TEST_F(LayeredArchiveTest, WritingARemovedBaseItemAgainWinsInEitherTableOrder)
{
    for (bool markerFirst : {true, false})
    {
        // The fixture already ran SetUp before this body, so calling it again means the second
        // iteration runs Create on both packs before stacking them.
        SetUp();
        {
            HashArchive archive(&mCore, u"");
            Stack(archive);
            if (markerFirst)
            {
                ASSERT_TRUE(archive.Remove(u"x"));                  // DEL in record 0
                ASSERT_TRUE(WriteItem(archive, u"z", Bytes("z1"))); // record 1, last chunk
                ASSERT_TRUE(archive.Remove(u"z"));                  // trimmed: record 1 empty
            }
            else
            {
                ASSERT_TRUE(WriteItem(archive, u"z", Bytes("z1"))); // record 0
                ASSERT_TRUE(archive.Remove(u"x"));                  // DEL in record 1
                ASSERT_TRUE(archive.Remove(u"z"));                  // record 0 becomes free, same size as x
            }
        }
        {
            HashArchive archive(&mCore, u"");
            Stack(archive);
            // The rewrite happens in a later session than the removal, so it has to override a
            // marker that was read back from the file.
            ASSERT_TRUE(WriteItem(archive, u"x", Bytes("x2")));
        }
        HashArchive archive(&mCore, u"");
        Stack(archive);
        EXPECT_EQ(Content(archive, u"x"), "x2") << markerFirst;
        EXPECT_EQ(Content(archive, u"y"), "base y");
    }
}

TEST_F(LayeredArchiveTest, ReplacingABaseItemHidesTheBaseCopy)
{
    {
        HashArchive archive(&mCore, u"");
        Stack(archive);
        ASSERT_TRUE(WriteItem(archive, u"y", Bytes("new y")));
        EXPECT_EQ(Content(archive, u"y"), "new y");
        // The count is 2, not 3: x comes from the base and the replaced y counts once even though
        // the base still holds its old copy.
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2);
    }
    HashArchive archive(&mCore, u"");
    Stack(archive);
    EXPECT_EQ(Content(archive, u"y"), "new y");
    ASSERT_TRUE(archive.Remove(u"y"));
    EXPECT_EQ(Content(archive, u"y"), "<absent>");
}

} // namespace

namespace
{
// Appends the decimal digits of i to prefix, widening each ASCII digit; for example ("x", 42)
// gives u"x42".
WideString Numbered(const char16_t* prefix, int i)
{
    std::u16string text = prefix;
    for (char c : std::to_string(i))
        text += static_cast<char16_t>(c);
    return WideString(text.c_str());
}
} // namespace

// Large tables on both layers (the index grows past its first size when the
// writable layer comes on top of an already indexed base): markers still
// hide the earlier copy, replacements still win.
TEST_F(LayeredArchiveTest, LargeLayersKeepMarkersAndReplacements)
{
    const WideString base = mFolder.Join(u"bigbase.fod"), top = mFolder.Join(u"bigtop.fod");
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(base.Text(), 1024));
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(WriteItem(archive, Numbered(u"x", i).Text(), Bytes("base")));
        HashArchive fresh(&mCore, u"");
        ASSERT_TRUE(fresh.Create(top.Text(), 2048));
    }
    auto stack = [&](HashArchive& archive) {
        ASSERT_TRUE(archive.Open(base.Text(), false, 0, 0));
        ASSERT_TRUE(archive.Open(top.Text(), true, 0, 0));
    };
    {
        HashArchive archive(&mCore, u"");
        stack(archive);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(archive.Remove(Numbered(u"x", i).Text()));
        for (int i = 50; i < 100; ++i)
            ASSERT_TRUE(WriteItem(archive, Numbered(u"x", i).Text(), Bytes("top")));
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(WriteItem(archive, Numbered(u"y", i).Text(), Bytes("new")));
    }
    HashArchive archive(&mCore, u"");
    stack(archive);
    // 1000 base names minus the 50 removed, plus 200 new y names, gives 1150; x50 to x99 are
    // replacements and count once each.
    EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 1000 - 50 + 200);
    for (int i = 0; i < 1000; i += 7)
        EXPECT_EQ(Content(archive, Numbered(u"x", i).Text()), i < 50 ? "<absent>" : i < 100 ? "top" : "base") << i;
    EXPECT_EQ(Content(archive, u"y199"), "new");
    // Enumeration keeps insertion order: the untouched base items first.
    std::vector<WideString> names;
    archive.Enumerate(
        [](const _char* name, void* user, void*) {
            static_cast<std::vector<WideString>*>(user)->push_back(WideString(name));
            return true;
        },
        &names, nullptr);
    ASSERT_EQ(names.size(), 1150u);
    // Base items x100 to x999 were never touched, so they should fill positions 0 to 899 in order.
    // Each name is compared with KeyName of its resource key rather than with the raw text.
    for (int i = 100; i < 1000; ++i)
    {
        Digest128 key;
        WideString canonical;
        ASSERT_TRUE(MakeResourceKey(Numbered(u"x", i).Text(), key, canonical));
        ASSERT_EQ(names[static_cast<std::size_t>(i - 100)], KeyName(key)) << i;
    }
}
