// The preload installation: file copies when nothing is installed, the merge
// through the resource manager when a pack is, and its failures.
#include <cstring>

#include <gtest/gtest.h>

#include "Common/Compression.h"
#include "Common/EngineContext.h"
#include "Platform/File.h"
#include "Storage/PreloadPack.h"
#include "Storage/ResourceManager.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Counts how often `piece` occurs in `text`. Each search resumes one unit past the previous match
// start, so overlapping matches count too: "aa" in "aaa" gives 2. The tests use it to check how
// many times a log line was written.
int Count(const std::u16string& text, const char16_t* piece)
{
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::u16string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Joins with a backslash: folder "X" and name "game.fob" give "X\game.fob".
WideString Under(const WideString& folder, const _char* name)
{
    WideString path(folder);
    path += u"\\";
    path += name;
    return path;
}

// What follows the first occurrence of `prefix` up to the end of its line;
// "<missing>" when it does not occur.
std::u16string RestOfLine(const std::u16string& text, const std::u16string& prefix)
{
    const std::size_t at = text.find(prefix);
    if (at == std::u16string::npos)
        return u"<missing>";
    const std::size_t start = at + prefix.size();
    // The line ends at either \r or \n, so CRLF and LF logs give the same result; with neither
    // after the prefix, the rest of the text is taken. For "A => B\r\n" and prefix "A => " the
    // result is "B". An empty result means the line ends right after the prefix, which is how the
    // merge test recognises a mount without a name.
    const std::size_t end = text.find_first_of(u"\r\n", start);
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

// Each test gets a new temporary folder holding packs\game as the folder passed to
// InstallPreloadPack and data as the install folder. mSource and mInstalled are the game.fod paths
// in each of them.
class PreloadPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both folders must exist before MakePack or the install write into them.
        ASSERT_TRUE(CreateDirectoryTree(mPacks.Text()));
        ASSERT_TRUE(CreateDirectoryTree(mData.Text()));
        // The tests count manager creations and leak reports in the log, so no manager may be left
        // over when a test starts.
        ASSERT_EQ(GetEngineContext().mResourceManager, nullptr);
    }

    // A pack file holding the named items (name, bytes).
    void MakePack(const WideString& path, const std::vector<std::pair<const _char*, std::vector<_byte>>>& items)
    {
        // Each call uses its own core and archive, so the pack is written and closed before the
        // install opens it. The full-pack test relies on 64 items filling a pack made here.
        StorageCore core;
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        for (const auto& item : items)
            ASSERT_TRUE(WriteItem(archive, item.first, item.second));
    }

    // The item's bytes and stored name bytes in the installed pack, opened
    // on its own; empty bytes when absent.
    std::vector<_byte> Installed(const _char* name, int* nameBytes = nullptr, Digest128* digest = nullptr)
    {
        // A core and archive separate from the install's, so the result reflects only what was
        // written to disk.
        StorageCore core;
        HashArchive archive(&core, u"");
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void.
        EXPECT_TRUE(archive.Open(mInstalled.Text(), false, 0, 0));
        std::vector<_byte> bytes;
        // The result is ignored, so a missing item leaves `bytes` empty. The merge test expects 0
        // stored name bytes for merged items and more for items written by MakePack.
        ReadItem(archive, name, bytes, digest);
        if (nameBytes)
            *nameBytes = archive.StoredNameBytes(name);
        return bytes;
    }

    LogCapture mLog; // made first: it restores the engine context when it ends
    TempFolder mFolder;
    // These use mFolder, which works only because it is declared above them and members are
    // initialised in declaration order.
    const WideString mPacks = mFolder.Join(u"packs\\game");
    const WideString mData = mFolder.Join(u"data");
    const WideString mSource = mFolder.Join(u"packs\\game\\game.fod");
    const WideString mInstalled = mFolder.Join(u"data\\game.fod");
};

TEST_F(PreloadPackTest, WithoutAnInstalledPackTheFilesAreCopied)
{
    // Which of the pack folder's files exist; missing ones are skipped.
    const struct
    {
        // Which of the four files each case writes into the pack folder.
        bool mLoader, mFob, mFoc, mFod;
    } cases[] = {{true, true, true, true}, {false, true, false, true}, {true, false, false, false}};
    for (const auto& c : cases)
    {
        // Each case has its own folder, so files copied by an earlier case cannot satisfy a later
        // one.
        TempFolder folder;
        const WideString packs = folder.Join(u"packs\\game");
        const WideString data = folder.Join(u"data");
        ASSERT_TRUE(CreateDirectoryTree(packs.Text()));
        const std::pair<bool, const _char*> files[] = {
            {c.mLoader, u"nimbo3d.lod"}, {c.mFob, u"game.fob"}, {c.mFoc, u"game.foc"}, {c.mFod, u"game.fod"}};
        for (const auto& file : files)
            if (file.first)
            {
                // The seed is the name's seventh unit. Contents are compared against the source
                // file, so they need not differ between files.
                const std::vector<_byte> bytes = Pattern(300, static_cast<unsigned>(file.second[6]));
                ASSERT_TRUE(WriteFileBytes(Under(packs, file.second).Text(), bytes.data(), 300));
            }
        mLog.Clear();
        // The install succeeds whatever subset of files exists, including the case with only the
        // loader file. A file missing from the source is not created in the target.
        EXPECT_TRUE(InstallPreloadPack(packs.Text(), data.Text(), u"game"));
        for (const auto& file : files)
        {
            const WideString target = Under(data, file.second);
            EXPECT_EQ(FileExists(target.Text()), file.first) << ToUtf8(file.second);
            if (file.first)
            {
                EXPECT_EQ(ReadFileBytes(target.Text()), ReadFileBytes(Under(packs, file.second).Text()));
            }
        }
        // A plain copy needs no manager.
        EXPECT_EQ(Count(mLog.DebugText(), u"[KL] ResourceManager Created"), 0);
    }
}

TEST_F(PreloadPackTest, MergeGoesThroughAManagerThatIsDestroyedAfterwards)
{
    // `compressed` holds the output of Compress over 5000 bytes. It goes into the source as an
    // ordinary item, and the install is expected to store it decompressed while keeping the MD5 of
    // the compressed bytes as its digest.
    ByteBuffer packed;
    const std::vector<_byte> plain = Pattern(5000, 3);
    ASSERT_TRUE(packed.Assign(plain.data(), 5000, true));
    ASSERT_TRUE(Compress(packed, false));
    const std::vector<_byte> compressed(packed.Data(), packed.Data() + packed.Size());
    const std::vector<_byte> oldA = Pattern(700, 1), newA = Pattern(400, 2), onlyInstalled = Pattern(900, 4);
    // "dir\a.tex" and "DIR/A.tex" differ only in case and separator, so the merge treats them as
    // the same item and the source's copy replaces it. "kept.bin" exists only in the installed
    // pack and must survive.
    MakePack(mInstalled, {{u"dir\\a.tex", oldA}, {u"kept.bin", onlyInstalled}});
    MakePack(mSource, {{u"DIR/A.tex", newA}, {u"packed.bin", compressed}});
    const std::vector<unsigned char> sourceBytes = ReadFileBytes(mSource.Text());

    mLog.Clear();
    MergeResult result;
    ASSERT_TRUE(InstallPreloadPack(mPacks.Text(), mData.Text(), u"game", &result));
    // mItems counts the source's items; both are copied, including the replacement.
    EXPECT_EQ(result.mItems, 2);
    EXPECT_EQ(result.mCopied, 2);
    EXPECT_EQ(result.mSkipped, 0);

    const std::u16string log = mLog.DebugText();
    EXPECT_EQ(Count(log, u"[KL] ResourceManager Created"), 1);
    const std::u16string opened = u"[RM] Open hash archive successful : ";
    // The installed pack is mounted under the data folder path as its name, while the source's
    // mount line ends right after " => ".
    EXPECT_EQ(RestOfLine(log, opened + ToU16(mSource) + u" => "), u"") << "the source is mounted without a name";
    EXPECT_EQ(RestOfLine(log, opened + ToU16(mInstalled) + u" => "), ToU16(mData));
    EXPECT_EQ(Count(log, u"[RD] Congratulations! No data stream leaks!"), 1);
    // The creation log line comes before the leak report, which confirms the manager made for the
    // merge was destroyed at its end.
    EXPECT_LT(log.find(u"[KL] ResourceManager Created"), log.find(u"[RD] Congratulations!"));
    EXPECT_EQ(GetEngineContext().mResourceManager, nullptr) << "the manager made for the merge is gone";

    int nameBytes = -1;
    Digest128 digest;
    EXPECT_EQ(Installed(u"dir/a.tex", &nameBytes, &digest), newA) << "the source's copy replaces the installed one";
    EXPECT_EQ(digest, Md5(newA.data(), newA.size())) << "written with the source stream's digest";
    // Merged items store no name bytes, unlike "kept.bin", which MakePack wrote with its name.
    EXPECT_EQ(nameBytes, 0) << "merged under its key name";
    EXPECT_EQ(Installed(u"packed.bin", &nameBytes, &digest), plain) << "stored decompressed";
    EXPECT_EQ(digest, Md5(compressed.data(), compressed.size()));
    EXPECT_EQ(Installed(u"kept.bin", &nameBytes), onlyInstalled);
    EXPECT_GT(nameBytes, 0);
    EXPECT_EQ(ReadFileBytes(mSource.Text()), sourceBytes) << "the source is unchanged";
}

TEST_F(PreloadPackTest, AManagerThatExistsIsUsedAndKept)
{
    MakePack(mInstalled, {{u"a", Pattern(100, 1)}});
    MakePack(mSource, {{u"b", Pattern(200, 2)}});
    // Creating the manager and a memory archive before the install makes it find an existing
    // manager.
    IResourceManager* manager = GetResourceManager();
    IDataArchive* own = manager->CreateMemArchive(u"mine", u"");
    ASSERT_NE(own, nullptr);
    mLog.Clear();

    EXPECT_TRUE(InstallPreloadPack(mPacks.Text(), mData.Text(), u"game"));
    EXPECT_EQ(GetEngineContext().mResourceManager, manager);
    // Only the test's own archive is left, so the archives the merge mounted were closed.
    ASSERT_EQ(manager->GetArchiveCount(), 1) << "the merge's archives are closed again";
    EXPECT_EQ(manager->GetArchive(0), own);
    const std::u16string log = mLog.DebugText();
    EXPECT_EQ(Count(log, u"[KL] ResourceManager Created"), 0);
    EXPECT_EQ(Count(log, u"[RD]"), 0) << "not destroyed, so no leak report";
    EXPECT_EQ(Installed(u"b"), Pattern(200, 2));
    // The install left the manager alive, so the test destroys it itself.
    manager->Destroy();
}

// An installed pack whose table is full still takes new versions of its
// items; an item it has no room for makes the installation fail.
TEST_F(PreloadPackTest, AFullInstalledPackTakesNewVersionsAndReportsItemsWithoutRoom)
{
    std::vector<std::pair<const _char*, std::vector<_byte>>> installed;
    std::vector<std::u16string> names;
    // Builds 64 names from a letter and a digit: i = 29 gives 'A' + 3 and '0' + 1, that is
    // "itemD1". itemD0 is i = 3, hence Pattern(103, 3) below.
    for (int i = 0; i < 64; ++i)
        names.push_back(u"item" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                        std::u16string(1, static_cast<char16_t>(u'0' + i / 26)));
    // A second loop because `installed` keeps c_str() pointers into `names`. Taking them while
    // `names` still grows could leave them dangling when push_back moves the strings.
    for (int i = 0; i < 64; ++i)
        installed.emplace_back(names[static_cast<std::size_t>(i)].c_str(), Pattern(100 + i, i));
    const std::vector<_byte> newB = Pattern(300, 70), newC = Pattern(20, 71);
    // Both packs are rebuilt each pass, so the first pass's merge does not carry over into the
    // second.
    for (bool withNewItem : {false, true})
    {
        MakePack(mInstalled, installed);
        std::vector<std::pair<const _char*, std::vector<_byte>>> source = {{u"itemB0", newB}, {u"itemC0", newC}};
        if (withNewItem)
            source.emplace_back(u"no room", Pattern(50, 72));
        MakePack(mSource, source);
        MergeResult result;
        // With the extra item the install reports failure, yet both replacements are still copied
        // and the one item without room is counted as skipped.
        EXPECT_EQ(InstallPreloadPack(mPacks.Text(), mData.Text(), u"game", &result), !withNewItem);
        EXPECT_EQ(result.mCopied, 2);
        EXPECT_EQ(result.mSkipped, withNewItem ? 1 : 0);
        EXPECT_EQ(Installed(u"itemB0"), newB);
        EXPECT_EQ(Installed(u"itemC0"), newC);
        EXPECT_EQ(Installed(u"itemD0"), Pattern(103, 3));
        EXPECT_EQ(Count(mLog.DebugText(), u"[RM] Preload pack merged incompletely : "), withNewItem ? 1 : 0);
        mLog.Clear();
    }
}

TEST_F(PreloadPackTest, APackThatCannotBeOpenedGivesFalseAndLosesNothing)
{
    const std::vector<_byte> garbage = Bytes("not a pack at all, not a pack at all, not a pack at all");
    // Each pass overwrites one of the two packs with bytes that do not open as a pack.
    const WideString* broken[] = {&mSource, &mInstalled};
    for (const WideString* which : broken)
    {
        // Both packs are rebuilt every pass, so the second pass does not start from the first
        // pass's broken file.
        MakePack(mSource, {{u"x", Pattern(300, 7)}});
        MakePack(mInstalled, {{u"x", Pattern(500, 8)}, {u"y", Pattern(600, 9)}});
        ASSERT_TRUE(WriteFileBytes(which->Text(), garbage.data(), static_cast<int>(garbage.size())));
        const std::vector<unsigned char> sourceBytes = ReadFileBytes(mSource.Text());
        const std::vector<unsigned char> installedBytes = ReadFileBytes(mInstalled.Text());
        mLog.Clear();

        // Comparing both files before and after shows the failure modified neither pack.
        EXPECT_FALSE(InstallPreloadPack(mPacks.Text(), mData.Text(), u"game")) << ToUtf8(which->Text());
        EXPECT_EQ(ReadFileBytes(mSource.Text()), sourceBytes);
        EXPECT_EQ(ReadFileBytes(mInstalled.Text()), installedBytes);
        const std::u16string log = mLog.DebugText();
        EXPECT_GE(Count(log, (u"[RM] Open hash archive failed : " + ToU16(*which)).c_str()), 1);
        // The manager made for the merge does not outlive the failure.
        EXPECT_EQ(GetEngineContext().mResourceManager, nullptr);
        EXPECT_EQ(Count(log, u"[RD] Congratulations! No data stream leaks!"), 1);
    }
}

} // namespace

namespace
{

// Enumerate callback. user1 must point to a std::vector<WideString>, and each name is appended to
// it.
bool CollectName(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// The merge item by item through a buffer: ReadAll with decompression, then
// Write, new items gathered in groups.
void MergeThroughBuffer(StorageCore& core, const WideString& source, const WideString& target)
{
    HashArchive from(&core, u"");
    ASSERT_TRUE(from.Open(source.Text(), false, 0, 0));
    HashArchive into(&core, u"");
    ASSERT_TRUE(into.Open(target.Text(), true, 0, 0));
    // Names are gathered before any item is opened, so the enumeration is finished before reading
    // starts.
    std::vector<WideString> names;
    from.Enumerate(CollectName, &names, nullptr);
    into.BeginGroup();
    for (const WideString& name : names)
    {
        IDataStream* stream = from.OpenStream(name.Text());
        ASSERT_NE(stream, nullptr);
        ByteBuffer buffer;
        // The full item goes into the buffer and is written with the source stream's digest. Each
        // stream is released before the next one is opened.
        ASSERT_TRUE(stream->ReadAll(buffer, true));
        ASSERT_TRUE(into.Write(name.Text(), buffer.Data(), static_cast<_dword>(buffer.Size()), stream->GetDigest()));
        ReleaseStream(stream);
    }
    EXPECT_EQ(into.EndGroup().mDroppedItems, 0);
}

} // namespace

// Plain new items go from the source's file straight into the target's
// group; compressed items, replacements, empty items and items too large for
// a group go through a buffer. The pack is byte for byte the one the merge
// through a buffer makes, with and without a pack cipher.
TEST_F(PreloadPackTest, MergeGivesTheSamePackAsCopyingThroughABuffer)
{
    // 6000 bytes repeating an 18-unit phrase, so byte 20 is phrase[2]. Compress works in place, so
    // `text` keeps the plain copy.
    ByteBuffer container;
    ASSERT_TRUE(container.Allocate(6000));
    for (int i = 0; i < 6000; ++i)
        container.Data()[i] = static_cast<_byte>("compressible text "[i % 18]);
    const std::vector<_byte> text(container.Data(), container.Data() + container.Size());
    ASSERT_TRUE(Compress(container, false));
    const std::vector<_byte> compressed(container.Data(), container.Data() + container.Size());

    // One pass without a cipher and one with the key "pack key". The key is only set when it is
    // non-empty.
    for (const _char* key : {u"", u"pack key"})
    {
        SCOPED_TRACE(ToUtf8(key));
        StorageCore core;
        if (*key)
            core.SetResourceKey(key);
        const WideString source = mFolder.Join(u"source.fod");
        const WideString target = mFolder.Join(u"target.fod");
        const WideString reference = mFolder.Join(u"reference.fod");
        {
            HashArchive archive(&core, u"");
            ASSERT_TRUE(archive.Create(source.Text(), 64));
            ASSERT_TRUE(WriteItem(archive, u"plain\\small", Pattern(700, 1)));
            ASSERT_TRUE(WriteItem(archive, u"shared", Pattern(900, 2)));
            // "packed" is written with compressed bytes but the digest of the plain text, like a
            // source item stored compressed.
            ASSERT_TRUE(archive.Write(u"packed", compressed.data(), static_cast<_dword>(compressed.size()),
                                      Md5(text.data(), text.size())));
            ASSERT_TRUE(WriteItem(archive, u"plain\\empty", {}));
            // Just over 1 MiB: the item too large for a group. "shared" replaces the target's
            // 300-byte copy and "plain\empty" has no bytes.
            ASSERT_TRUE(WriteItem(archive, u"plain\\large", Pattern((1 << 20) + 100, 3)));
            ASSERT_TRUE(WriteItem(archive, u"plain\\medium", Pattern(70000, 4)));
        }
        {
            HashArchive archive(&core, u"");
            ASSERT_TRUE(archive.Create(target.Text(), 64));
            ASSERT_TRUE(WriteItem(archive, u"shared", Pattern(300, 5)));
            ASSERT_TRUE(WriteItem(archive, u"kept", Pattern(400, 6)));
        }
        const std::vector<unsigned char> before = ReadFileBytes(target.Text());
        // The reference starts as a byte copy of the target before the merge, so both merges begin
        // from the same file.
        ASSERT_TRUE(WriteFileBytes(reference.Text(), before.data(), static_cast<int>(before.size())));

        // The seed is set again before the reference merge, so both merges draw the same name
        // masks. The byte comparison below depends on this.
        GetEngineContext().mRandomSeed = 77; // the name masks
        MergeResult result;
        ASSERT_TRUE(MergeHashPacks(core, source.Text(), target.Text(), &result));
        EXPECT_EQ(result.mCopied, 6);
        EXPECT_EQ(result.mSkipped, 0);
        // mBytes sums written data lengths, counting "packed" at its decompressed 6000 bytes: 700
        // + 900 + 6000 + 1048676 + 70000 = 1126276. The empty item adds nothing to mBytes but
        // still counts among the 6 copies.
        EXPECT_EQ(result.mBytes, 700u + 900u + text.size() + (1u << 20) + 100u + 70000u);
        GetEngineContext().mRandomSeed = 77;
        MergeThroughBuffer(core, source, reference);

        const std::vector<unsigned char> merged = ReadFileBytes(target.Text());
        EXPECT_GT(merged.size(), before.size());
        // EXPECT_TRUE on == keeps a failure from printing two multi-megabyte files.
        EXPECT_TRUE(merged == ReadFileBytes(reference.Text()));
        HashArchive check(&core, u"");
        ASSERT_TRUE(check.Open(target.Text(), false, 0, 0));
        std::vector<_byte> bytes;
        ASSERT_TRUE(ReadItem(check, u"packed", bytes));
        EXPECT_TRUE(bytes == text);
    }
}

namespace
{

// Clears the compressed flag of the pack's one live record of `length` data
// bytes, as a pack written by a careless tool could have it.
void ClearCompressedFlag(const WideString& path, _dword length)
{
    std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
    // Reads bytes 36..39 of the file as a little-endian count and walks that many records, each
    // kRecordSize bytes after the kHeaderSize header.
    const _dword count = static_cast<_dword>(bytes[36]) | static_cast<_dword>(bytes[37]) << 8 |
                         static_cast<_dword>(bytes[38]) << 16 | static_cast<_dword>(bytes[39]) << 24;
    int changed = 0;
    for (_dword i = 0; i < count; ++i)
    {
        _byte* at = bytes.data() + HashPack::kHeaderSize + static_cast<std::size_t>(i) * HashPack::kRecordSize;
        ItemRecord record;
        // Decoding and encoding both take the record index, so the record is written back with the
        // same index it was read with.
        DecodeRecord(at, i, record);
        if (record.mMagicCode != HashPack::kUse || record.mDataLength != length)
            continue;
        ASSERT_EQ(record.mCompressed, 1u);
        record.mCompressed = 0;
        EncodeRecord(record, i, at);
        ++changed;
    }
    // Exactly one live record of that length must match; otherwise the helper fails before writing
    // the file.
    ASSERT_EQ(changed, 1);
    ASSERT_TRUE(WriteFileBytes(path.Text(), bytes.data(), static_cast<int>(bytes.size())));
}

WideString ItemName(int i)
{
    WideString name(u"items\\n");
    // Appends the single unit '0' + i, so only i from 0 to 9 gives a digit: 2 gives "items\n2".
    name += WideString(std::u16string(1, static_cast<char16_t>(u'0' + i)).c_str());
    return name;
}

} // namespace

// A record that calls a compressed item plain: the merge still stores it
// decompressed, and skips it when its bytes do not decompress, as the copy
// through a buffer would.
TEST_F(PreloadPackTest, MergeDecompressesItemsWhoseRecordSaysPlain)
{
    const std::vector<_byte> text(5000, static_cast<_byte>('q'));
    ByteBuffer container;
    ASSERT_TRUE(container.Allocate(static_cast<int>(text.size())));
    std::memcpy(container.Data(), text.data(), text.size());
    ASSERT_TRUE(Compress(container, false));
    const std::vector<_byte> packed(container.Data(), container.Data() + container.Size());
    // The same header in front of bytes that are no deflate stream.
    std::vector<_byte> broken(packed.begin(), packed.begin() + 24);
    // `broken` is 7 bytes longer than `packed`, so ClearCompressedFlag can pick each record out by
    // its data length alone.
    broken.resize(packed.size() + 7, 0xEE);

    StorageCore core;
    const WideString source = mFolder.Join(u"liar.fod");
    const WideString target = mFolder.Join(u"into.fod");
    {
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(source.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"before", Pattern(300, 1)));
        ASSERT_TRUE(
            archive.Write(u"liar", packed.data(), static_cast<_dword>(packed.size()), Md5(text.data(), text.size())));
        // Written with an empty digest.
        ASSERT_TRUE(archive.Write(u"broken", broken.data(), static_cast<_dword>(broken.size()), Digest128()));
        ASSERT_TRUE(WriteItem(archive, u"after", Pattern(200, 2)));
    }
    ClearCompressedFlag(source, static_cast<_dword>(packed.size()));
    ClearCompressedFlag(source, static_cast<_dword>(broken.size()));
    {
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(target.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"kept", Pattern(100, 3)));
    }

    MergeResult result;
    ASSERT_TRUE(MergeHashPacks(core, source.Text(), target.Text(), &result));
    // "before", "liar" and "after" are copied; "broken" fails to decompress and is skipped. With
    // "kept" the target then has 4 items.
    EXPECT_EQ(result.mCopied, 3);
    EXPECT_EQ(result.mSkipped, 1);

    HashArchive check(&core, u"");
    ASSERT_TRUE(check.Open(target.Text(), true, 0, 0));
    std::vector<_byte> bytes;
    ASSERT_TRUE(ReadItem(check, u"liar", bytes));
    EXPECT_TRUE(bytes == text);
    for (const auto& item : {std::make_pair(u"before", Pattern(300, 1)), std::make_pair(u"after", Pattern(200, 2)),
                             std::make_pair(u"kept", Pattern(100, 3))})
    {
        ASSERT_TRUE(ReadItem(check, item.first, bytes)) << ToUtf8(item.first);
        EXPECT_TRUE(bytes == item.second) << ToUtf8(item.first);
    }
    EXPECT_FALSE(check.Exists(u"broken"));
    EXPECT_EQ(check.Enumerate(nullptr, nullptr, nullptr), 4);
    // The raw copies were replaced or removed: their space is free, not lost.
    EXPECT_EQ(check.Inspect().mUnreferencedBytes, 0u);
}

// Items taken from a source pack are read when their group is written; a
// source closed before that writes the group first.
TEST_F(PreloadPackTest, ClosingTheSourceWritesTheGroupThatReadsFromIt)
{
    StorageCore core;
    const WideString source = mFolder.Join(u"from.fod");
    const WideString target = mFolder.Join(u"to.fod");
    {
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(source.Text(), 64));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(WriteItem(archive, ItemName(i).Text(), Pattern(400 + 50 * static_cast<std::size_t>(i), i)));
    }
    HashArchive into(&core, u"");
    ASSERT_TRUE(into.Create(target.Text(), 64));
    // The group is opened before the source pack and stays open past the scope that closes it, so
    // closing the source has to write the pending items.
    into.BeginGroup();
    {
        HashArchive from(&core, u"");
        ASSERT_TRUE(from.Open(source.Text(), false, 0, 0));
        for (int i = 0; i < 4; ++i)
        {
            _dword length = 0;
            // kWritten is returned with the item's length, though the bytes are only read when the
            // group is written.
            EXPECT_EQ(into.CopyFromPack(from, ItemName(i).Text(), &length), HashArchive::StreamCopy::kWritten);
            EXPECT_EQ(length, 400u + 50u * static_cast<_dword>(i));
        }
        // Not a pack to read from: writable, or this very pack.
        HashArchive writable(&core, u"");
        ASSERT_TRUE(writable.Open(source.Text(), true, 0, 0));
        // A pack opened writable, or the target itself, is refused with kNotTaken, leaving the
        // caller to copy some other way.
        EXPECT_EQ(into.CopyFromPack(writable, ItemName(0).Text(), nullptr), HashArchive::StreamCopy::kNotTaken);
        EXPECT_EQ(into.CopyFromPack(into, ItemName(0).Text(), nullptr), HashArchive::StreamCopy::kNotTaken);
    }
    // The group written when `from` closed leaves nothing to drop here, and all four items read
    // back.
    EXPECT_EQ(into.EndGroup().mDroppedItems, 0);
    for (int i = 0; i < 4; ++i)
    {
        std::vector<_byte> bytes;
        ASSERT_TRUE(ReadItem(into, ItemName(i).Text(), bytes)) << i;
        EXPECT_TRUE(bytes == Pattern(400 + 50 * static_cast<std::size_t>(i), i)) << i;
    }
}
