/*
 * Tests a disk archive that lays a writable top folder over a base folder. Removals are listed in
 * a file in the top folder, so base files stay hidden across reopening. Item names must stay
 * inside the folder, and GetInfo fills digests only on request. Memory archives are exported to an
 * image, reopened from it, and must reject malformed images.
 */
#include <gtest/gtest.h>

#include "Platform/File.h"
#include "Storage/DiskArchive.h"
#include "Storage/MemArchive.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Reads an item as text, or gives "<absent>" when the read fails.
std::string Content(IDataArchive& archive, const _char* name)
{
    std::vector<_byte> bytes;
    if (!ReadItem(archive, name, bytes))
        return "<absent>";
    return std::string(bytes.begin(), bytes.end());
}

// Appends each enumerated name to the vector passed as user1.
bool Collect(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

class DiskArchiveTest : public ::testing::Test
{
protected:
    // The base holds shared.txt (11 bytes) and only.txt (9 bytes). The top folder is not created
    // here.
    void SetUp() override
    {
        mTop = mFolder.Join(u"top");
        mBase = mFolder.Join(u"base");
        ASSERT_TRUE(CreateDirectoryTree(mBase.Text()));
        ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"base\\shared.txt").Text(), "base shared", 11));
        ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"base\\only.txt").Text(), "base only", 9));
    }

    TempFolder mFolder;
    StorageCore mCore;
    WideString mTop, mBase;
};

TEST_F(DiskArchiveTest, RemovedBaseFilesStayHiddenAcrossReopeningAndComeBackWhenWritten)
{
    {
        DiskArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(mTop.Text(), mBase.Text()));
        EXPECT_TRUE(DirectoryExists(mTop.Text())) << "the writable folder is made";
        EXPECT_EQ(Content(archive, u"only.txt"), "base only");
        ASSERT_TRUE(WriteItem(archive, u"shared.txt", Bytes("top shared")));
        // Lookup ignores case, and the top copy shadows the base one.
        EXPECT_EQ(Content(archive, u"SHARED.TXT"), "top shared");
        // Removing a base-only file writes the list file nimbo3d.deleted in the top folder and
        // leaves the base untouched.
        ASSERT_TRUE(archive.Remove(u"only.txt"));
        EXPECT_FALSE(archive.Exists(u"only.txt"));
        EXPECT_TRUE(FileExists(mFolder.Join(u"base\\only.txt").Text())) << "the base is never changed";
        EXPECT_TRUE(FileExists(mFolder.Join(u"top/nimbo3d.deleted").Text()));
        // Removing the top copy uncovers the base one only if it is not hidden too.
        ASSERT_TRUE(archive.Remove(u"shared.txt"));
        EXPECT_FALSE(archive.Exists(u"shared.txt"));
    }
    {
        // A new archive on the same folders reads the list back, so both removed names stay
        // hidden.
        DiskArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(mTop.Text(), mBase.Text()));
        EXPECT_EQ(Content(archive, u"only.txt"), "<absent>");
        EXPECT_EQ(Content(archive, u"shared.txt"), "<absent>");
        std::vector<WideString> names;
        // Neither hidden base files nor the list file count as items, so the count is 0.
        EXPECT_EQ(archive.Enumerate(Collect, &names, _null), 0) << "hidden files and the list are not items";
        // Writing a hidden name clears its deletion mark, and a third open sees the new content.
        ASSERT_TRUE(WriteItem(archive, u"only.txt", Bytes("new")));
        EXPECT_FALSE(archive.IsDeleted(u"only.txt"));
    }
    DiskArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Open(mTop.Text(), mBase.Text()));
    EXPECT_EQ(Content(archive, u"only.txt"), "new");
}

TEST_F(DiskArchiveTest, NamesCannotLeaveTheFolder)
{
    DiskArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Create(mTop.Text()));
    const WideString outside = mFolder.Join(u"outside.txt");
    // Each name climbs out with .., is absolute or rooted, names the deletion list, or is empty.
    const _char* names[] = {u"..\\outside.txt",
                            u"a\\..\\..\\outside.txt",
                            u"../outside.txt",
                            outside.Text(),
                            u"\\outside.txt",
                            u"nimbo3d.deleted",
                            u""};
    for (const _char* name : names)
    {
        EXPECT_FALSE(WriteItem(archive, name, Bytes("x"))) << "write accepted";
        EXPECT_FALSE(archive.Exists(name));
    }
    EXPECT_FALSE(FileExists(outside.Text()));
    // Creating the outside file afterwards checks that reading and removing through .. are refused
    // as well.
    ASSERT_TRUE(WriteFileBytes(outside.Text(), "o", 1));
    EXPECT_EQ(archive.OpenStream(u"..\\outside.txt"), nullptr);
    EXPECT_FALSE(archive.Remove(u"..\\outside.txt"));
    EXPECT_TRUE(FileExists(outside.Text()));
    EXPECT_EQ(mCore.LiveStreams(), 0);
}

TEST_F(DiskArchiveTest, InfoFillsTheDigestOnlyWhenAskedWithZeros)
{
    DiskArchive archive(&mCore, u"m");
    ASSERT_TRUE(archive.Open(mTop.Text(), mBase.Text()));
    _dword length = 0;
    Digest128 digest;
    // The digest passed in is zero, so it is filled with the MD5 of the 9 stored bytes.
    ASSERT_TRUE(archive.GetInfo(u"only.txt", &length, &digest));
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(digest, Md5("base only", 9));
    Digest128 given;
    given.mWords[0] = 7;
    // A digest that is not zero (its first word is 7) is left as it was.
    ASSERT_TRUE(archive.GetInfo(u"only.txt", &length, &given));
    EXPECT_EQ(given.mWords[0], 7u);
    IDataStream* stream = archive.OpenStream(u"only.txt");
    ASSERT_NE(stream, nullptr);
    // Stream names are prefixed with the mount name "m".
    EXPECT_EQ(stream->GetName(), u"m\\only.txt");
    ReleaseStream(stream);
    EXPECT_EQ(mCore.LiveStreams(), 0);
}

TEST(MemArchiveTest, OpensTheImageExportAllWrites)
{
    StorageCore core;
    MemArchive source(&core, u"", u"");
    const std::vector<_byte> big = Pattern(70000, 3);
    ASSERT_TRUE(WriteItem(source, u"Folder\\A.txt", Bytes("alpha")));
    ASSERT_TRUE(WriteItem(source, u"b.bin", big));
    ByteBuffer image;
    // Exports both items, including one of 70000 bytes, into one image.
    source.ExportAll(image);
    ASSERT_GT(image.Size(), 0);

    MemArchive copy(&core, u"", u"cat");
    // The reopened archive takes its category from the constructor and its items from the image.
    ASSERT_TRUE(copy.Open(image.Data(), static_cast<_dword>(image.Size())));
    EXPECT_EQ(copy.GetCategory(), u"cat");
    EXPECT_EQ(copy.GetItemCount(), 2);
    // Stored names are lowercased, and lookups accept / and any case.
    EXPECT_EQ(Content(copy, u"folder/a.txt"), "alpha");
    std::vector<_byte> bytes;
    ASSERT_TRUE(ReadItem(copy, u"B.BIN", bytes));
    EXPECT_EQ(bytes, big);
    std::vector<WideString> names;
    EXPECT_EQ(copy.Enumerate(Collect, &names, _null), 2);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], u"folder\\a.txt") << "insertion order";
    EXPECT_TRUE(copy.Remove(u"folder\\a.txt"));
    EXPECT_FALSE(copy.Exists(u"folder\\a.txt"));
    EXPECT_EQ(core.LiveStreams(), 0);
}

TEST(MemArchiveTest, RejectsMalformedImagesWithoutReadingPastThem)
{
    StorageCore core;
    // Appends v as 4 bytes, low byte first, so 2 becomes 02 00 00 00.
    auto u32 = [](std::vector<_byte>& out, _dword v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<_byte>(v >> (8 * i)));
    };
    // Image built from a name length of 1, four name bytes, a data length of 2, and the data xy.
    std::vector<_byte> good;
    u32(good, 1);
    good.insert(good.end(), {'a', 0, 0, 0});
    u32(good, 2);
    good.insert(good.end(), {'x', 'y'});
    {
        MemArchive archive(&core, u"", u"");
        ASSERT_TRUE(archive.Open(good.data(), static_cast<_dword>(good.size()))) << "an uncompressed image is fine";
        EXPECT_EQ(Content(archive, u"a"), "xy");
    }
    struct Case
    {
        const char* what;
        std::vector<_byte> bytes;
    };
    std::vector<Case> cases;
    // One byte short of the end of the data.
    cases.push_back({"cut inside the data", std::vector<_byte>(good.begin(), good.end() - 1)});
    // Only 2 of the 4 bytes of the first length.
    cases.push_back({"cut inside the length", std::vector<_byte>(good.begin(), good.begin() + 2)});
    std::vector<_byte> hugeName;
    // A name length far larger than the 4 bytes that follow it.
    u32(hugeName, 0x7FFFFFFF);
    hugeName.insert(hugeName.end(), {'a', 0, 0, 0});
    cases.push_back({"forged name length", hugeName});
    // Keeps the 8 bytes of name length and name, then claims 0xFFFFFFF0 bytes of data with only 1
    // present.
    std::vector<_byte> hugeData(good.begin(), good.begin() + 8);
    u32(hugeData, 0xFFFFFFF0);
    hugeData.push_back('x');
    cases.push_back({"forged data length", hugeData});
    // The valid image followed by one extra byte.
    std::vector<_byte> trailing = good;
    trailing.push_back(1);
    cases.push_back({"trailing garbage", trailing});
    for (const Case& c : cases)
    {
        MemArchive archive(&core, u"", u"");
        EXPECT_FALSE(archive.Open(c.bytes.data(), static_cast<_dword>(c.bytes.size()))) << c.what;
        // A rejected image must leave no items behind.
        EXPECT_EQ(archive.GetItemCount(), 0) << c.what;
    }
}

} // namespace
