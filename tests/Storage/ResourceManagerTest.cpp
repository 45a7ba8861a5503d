/*
 * Tests the resource manager that mounts archives and loads resources by name. It covers
 * registration in the engine context and the leak report on Destroy, mount logging, and layered
 * packs over a base that fails. It also covers the order in which categories, named and unnamed
 * archives are searched, where loose writes land, search folders, miss counting, info companions,
 * copying and moving items, script loading, and the open hook. Each test runs inside its own
 * temporary folder, because names no archive holds fall through to plain files in the current
 * folder.
 */
#include <gtest/gtest.h>

#include "Common/EngineContext.h"
#include "Platform/File.h"
#include "Platform/ScriptFileSource.h"
#include "Storage/MemArchive.h"
#include "Storage/ResourceManager.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

bool Contains(const std::u16string& text, const char16_t* piece)
{
    return text.find(piece) != std::u16string::npos;
}

// Copies the buffer's bytes into a std::string; an empty buffer gives "".
std::string Text(const ByteBuffer& buffer)
{
    return std::string(buffer.Data(), buffer.Data() + buffer.Size());
}

// Every test runs in its own current folder, since unmatched names fall
// through to plain files there.
class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder EnterFolder returns is restored in TearDown, so later tests run where they
        // started.
        mPrevious = EnterFolder(mFolder.Path().Text());
        ASSERT_EQ(GetEngineContext().mResourceManager, nullptr);
        mManager = static_cast<ResourceManager*>(GetResourceManager());
    }
    void TearDown() override
    {
        // Tests that destroy the manager themselves set mManager to null, so it is not destroyed
        // twice.
        if (mManager)
            mManager->Destroy();
        EnterFolder(mPrevious.Text());
    }

    void Put(IDataArchive* archive, const _char* name, const char* text)
    {
        ASSERT_NE(archive, nullptr);
        ASSERT_TRUE(WriteItem(*archive, name, Bytes(text)));
    }
    std::string Load(const _char* name)
    {
        ByteBuffer buffer;
        // "<failed>" tells a failed load apart from an item with no bytes.
        return mManager->LoadResource(name, buffer, true) ? Text(buffer) : "<failed>";
    }

    // Made before the manager and kept past it: a capture restores the whole
    // engine context when it ends, the manager entry included.
    LogCapture mLog;
    TempFolder mFolder;
    WideString mPrevious;
    ResourceManager* mManager = nullptr;
};

TEST_F(ResourceManagerTest, RegistersOnceAndReportsLeaksWhenDestroyed)
{
    EXPECT_EQ(GetEngineContext().mResourceManager, mManager);
    EXPECT_EQ(GetResourceManager(), mManager);
    IDataStream* kept = mManager->CreateMemStream(u"Kept", 4, Digest128());
    ASSERT_NE(kept, nullptr);
    // The stream's name comes back lowercased.
    EXPECT_EQ(kept->GetName(), u"kept");
    mLog.Clear();
    mManager->Destroy();
    mManager = nullptr;
    // `kept` is still open when Destroy runs, so one leak is reported.
    EXPECT_TRUE(Contains(mLog.DebugText(), u"[RD] Caution! DataStream leaks : 1"));
    EXPECT_EQ(GetEngineContext().mResourceManager, nullptr);
    // A stream released after its manager went must not touch freed state.
    ASSERT_TRUE(kept->Write("abcd", 4, 0));
    ReleaseStream(kept);

    mLog.Clear();
    IResourceManager* fresh = GetResourceManager();
    EXPECT_TRUE(Contains(mLog.DebugText(), u"[KL] ResourceManager Created"));
    IDataStream* stream = fresh->CreateMemStream(u"s", 0, Digest128());
    // Release takes the pointer by reference: it succeeds and sets `stream` to null.
    EXPECT_FALSE(fresh->Release(*&stream) == false);
    EXPECT_EQ(stream, nullptr);
    fresh->Destroy();
    EXPECT_TRUE(Contains(mLog.DebugText(), u"[RD] Congratulations! No data stream leaks!"));
}

TEST_F(ResourceManagerTest, MountingLogsAndFailedMountsAreNotListed)
{
    mLog.Clear();
    const WideString pack = mFolder.Join(u"p.fod");
    // Opening a pack that does not exist fails, is logged with its path and mount name, and adds
    // nothing to the archive list.
    EXPECT_EQ(mManager->OpenHashArchive(u"m", pack.Text(), true, 0, 0), nullptr);
    EXPECT_EQ(mManager->GetArchiveCount(), 0);
    EXPECT_TRUE(Contains(mLog.DebugText(), (u"[RM] Open hash archive failed : " + ToU16(pack) + u" => m").c_str()));
    IDataArchive* created = mManager->CreateHashArchive(u"m", pack.Text(), 64);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(
        Contains(mLog.DebugText(), (u"[RM] Create hash archive successful : " + ToU16(pack) + u" => m").c_str()));
    // The category match is case-insensitive, and an empty name finds nothing.
    IDataArchive* info = mManager->CreateMemArchive(u"", u"Info");
    EXPECT_EQ(mManager->FindArchive(u"INFO"), info);
    EXPECT_EQ(mManager->FindArchive(u""), nullptr);
    EXPECT_EQ(mManager->GetArchive(2), nullptr);
    // Bytes that do not open as an archive fail, so the count stays at the two mounted archives.
    EXPECT_EQ(mManager->OpenMemArchive(u"", u"", "garbage!", 8), nullptr);
    EXPECT_EQ(mManager->GetArchiveCount(), 2);
    // CloseArchive sets the caller's pointer to null, and the remaining archive moves to index 0.
    mManager->CloseArchive(created);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(mManager->GetArchive(0), info);
}

// A layered pack is made over a base that opens: a missing or broken base
// fails the creation and leaves no new pack behind.
TEST_F(ResourceManagerTest, ALayeredPackOverABaseThatFailsLeavesNoNewPack)
{
    const WideString base = mFolder.Join(u"base.fod"), top = mFolder.Join(u"top.fod");
    // A three-byte file that does not open as a pack serves as the broken base.
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"broken.fod").Text(), "PSH", 3));
    for (const char16_t* baseName : {u"missing.fod", u"broken.fod"})
    {
        mLog.Clear();
        const WideString path = mFolder.Join(baseName);
        EXPECT_EQ(mManager->CreateLayeredHashArchive(u"m", top.Text(), path.Text(), 64, 0, 0), nullptr);
        EXPECT_FALSE(FileExists(top.Text())) << ToUtf8(baseName);
        EXPECT_TRUE(Contains(mLog.DebugText(), u"[RM] Create hash archive failed : ")) << ToUtf8(baseName);
        EXPECT_EQ(mManager->GetArchiveCount(), 0);
    }
    // Over a base that opens, the new pack is made and stacked on it.
    {
        StorageCore core;
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(base.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"x", Bytes("base x")));
    }
    // Once the base opens, the new pack exposes the base's items and is writable.
    IDataArchive* layered = mManager->CreateLayeredHashArchive(u"m", top.Text(), base.Text(), 64, 0, 0);
    ASSERT_NE(layered, nullptr);
    EXPECT_TRUE(FileExists(top.Text()));
    EXPECT_TRUE(layered->Exists(u"x"));
    EXPECT_FALSE(layered->IsReadOnly());
    mManager->CloseArchive(layered);
}

TEST_F(ResourceManagerTest, DispatchFollowsCategoriesThenNamedThenUnnamedArchives)
{
    IDataArchive* pack = mManager->CreateHashArchive(u"", mFolder.Join(u"p.fod").Text(), 64);
    Put(pack, u"a.txt", "pack a");
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"loose.txt").Text(), "loose", 5));
    // Lookups fold case, so "A.TXT" finds "a.txt".
    EXPECT_EQ(Load(u"A.TXT"), "pack a");
    EXPECT_EQ(Load(u"loose.txt"), "loose") << "falls through to the current folder";

    IDataArchive* first = mManager->CreateMemArchive(u"", u"");
    IDataArchive* second = mManager->CreateMemArchive(u"", u"");
    IDataArchive* named = mManager->CreateMemArchive(u"n", u"");
    IDataArchive* infos = mManager->CreateMemArchive(u"", u"info");
    Put(first, u"both.txt", "first");
    Put(second, u"both.txt", "second");
    Put(named, u"both.txt", "named");
    Put(first, u"x.info", "not asked");
    EXPECT_EQ(Load(u"both.txt"), "named") << "named archives come before unnamed ones";
    ASSERT_TRUE(named->Remove(u"both.txt"));
    EXPECT_EQ(Load(u"both.txt"), "second") << "the most recent mount first";
    // "x.info" is in `first`, but once an archive with the "info" category exists, only that
    // archive is asked for such names.
    EXPECT_EQ(Load(u"x.info"), "<failed>") << "an info archive that lacks the name ends the search";
    Put(infos, u"x.info", "info");
    EXPECT_EQ(Load(u"x.info"), "info");

    // Loose writes never go into packs, even the first mounted one.
    ASSERT_TRUE(mManager->WriteLooseResource(u"new.txt", "n", 1, Digest128()));
    EXPECT_FALSE(pack->Exists(u"new.txt"));
    // The loose write lands in the named memory archive rather than the pack mounted first.
    EXPECT_TRUE(named->Exists(u"new.txt"));
}

TEST_F(ResourceManagerTest, LooseWritesWithOnlyAPackGoToTheCurrentFolder)
{
    IDataArchive* pack = mManager->CreateHashArchive(u"", mFolder.Join(u"p.fod").Text(), 64);
    ASSERT_TRUE(mManager->WriteLooseResource(u"out.txt", "o", 1, Digest128()));
    EXPECT_FALSE(pack->Exists(u"out.txt"));
    EXPECT_TRUE(FileExists(mFolder.Join(u"out.txt").Text()));
}

TEST_F(ResourceManagerTest, WithADiskArchiveUnknownNamesFailWithoutOtherFiles)
{
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"stray.txt").Text(), "stray", 5));
    // With a disk archive mounted, plain files in the current folder are no longer found, and
    // writes go under the disk folder.
    IDataArchive* disk = mManager->CreateDiskArchive(u"", mFolder.Join(u"disk").Text());
    ASSERT_NE(disk, nullptr);
    EXPECT_FALSE(mManager->ResourceExists(u"stray.txt"));
    EXPECT_EQ(Load(u"stray.txt"), "<failed>");
    ASSERT_TRUE(mManager->WriteResource(u"sub\\w.txt", "w", 1, Digest128()));
    EXPECT_TRUE(FileExists(mFolder.Join(u"disk\\sub\\w.txt").Text()));

    // A move whose target cannot be written keeps its source.
    EXPECT_FALSE(mManager->MoveResource(u"sub\\w.txt", u"..\\escaped.txt"));
    EXPECT_EQ(Load(u"sub\\w.txt"), "w");
    EXPECT_FALSE(FileExists(mFolder.Join(u"escaped.txt").Text()));
    ASSERT_TRUE(mManager->MoveResource(u"sub\\w.txt", u"moved.txt"));
    EXPECT_EQ(Load(u"moved.txt"), "w");
    EXPECT_FALSE(mManager->ResourceExists(u"sub\\w.txt"));
    // A move whose target differs only in case is the same item, so it is kept rather than
    // deleted.
    ASSERT_TRUE(mManager->MoveResource(u"moved.txt", u"MOVED.TXT")) << "a move onto itself keeps the item";
    EXPECT_EQ(Load(u"moved.txt"), "w");
    // Every stream opened by the loads and moves above was released.
    EXPECT_EQ(mManager->Core().LiveStreams(), 0);
}

TEST_F(ResourceManagerTest, FailedLoadsLogTheStackAndCountMisses)
{
    mManager->CreateMemArchive(u"", u"");
    mManager->PushLoadName(u"outer.lua");
    mManager->PushLoadName(u"inner.lua");
    {
        mLog.Clear();
        EXPECT_EQ(Load(u"nope.txt"), "<failed>");
        const std::u16string text = mLog.DebugText();
        EXPECT_TRUE(Contains(text, u"[RM] Load resource failed : nope.txt"));
        EXPECT_TRUE(Contains(text, u"[RM] Load Stack : [0] outer.lua"));
        EXPECT_TRUE(Contains(text, u"[RM] +----------- [1] inner.lua"));
    }
    // The single failed load counts 2 misses.
    EXPECT_EQ(mManager->GetMissCount(), 2);
    GetEngineContext().mLoggingEnabled = 0;
    EXPECT_EQ(Load(u"nope.txt"), "<failed>");
    GetEngineContext().mLoggingEnabled = 1;
    EXPECT_EQ(mManager->GetMissCount(), 2) << "no misses counted while logging is off";
    mManager->ResetMissCount();
    // Resetting is ignored while load names are pushed; it takes effect once both are popped.
    EXPECT_EQ(mManager->GetMissCount(), 2) << "not reset while loads are under way";
    mManager->PopLoadName();
    mManager->PopLoadName();
    mManager->ResetMissCount();
    EXPECT_EQ(mManager->GetMissCount(), 0);
}

TEST_F(ResourceManagerTest, LoadResourceOrInfoFallsBackToTheCompanion)
{
    IDataArchive* mem = mManager->CreateMemArchive(u"", u"");
    Put(mem, u"model.bin", "data");
    Put(mem, u"other.bin.info", "info");
    struct Case
    {
        const _char* name;
        bool result;
        const char* data;
        const char* info;
    } cases[] = {
        {u"model.bin", true, "data", ""},
        {u"other.bin", true, "", "info"},
        {u"missing.bin", false, "", ""},
    };
    for (const Case& c : cases)
    {
        ByteBuffer data, info;
        EXPECT_EQ(mManager->LoadResourceOrInfo(c.name, data, info, true), c.result) << ToUtf8(c.name);
        EXPECT_EQ(Text(data), c.data) << ToUtf8(c.name);
        EXPECT_EQ(Text(info), c.info) << ToUtf8(c.name);
        if (*c.info)
        {
            EXPECT_EQ(info.SourceName(), u"other.bin");
        }
    }
    EXPECT_EQ(GetEngineContext().mLoggingEnabled, 1) << "logging is switched on again";
}

TEST_F(ResourceManagerTest, SearchFoldersAreCountedAndTriedMostRecentFirst)
{
    mManager->AddSearchFolder(u"Sub/One/");
    mManager->AddSearchFolder(u"sub\\one");
    mManager->AddSearchFolder(u"pack");
    // "Sub/One/" and "sub\one" are the same folder once made canonical, so only "pack" adds a
    // second entry. An index out of range gives an empty name.
    ASSERT_EQ(mManager->GetSearchFolderCount(), 2);
    EXPECT_EQ(mManager->GetSearchFolder(0), u"sub\\one");
    EXPECT_EQ(mManager->GetSearchFolder(5), u"");

    IDataArchive* unnamed = mManager->CreateMemArchive(u"", u"");
    IDataArchive* named = mManager->CreateMemArchive(u"pack", u"");
    Put(unnamed, u"sub\\one\\t.txt", "in folder");
    Put(named, u"p.txt", "in pack");
    EXPECT_EQ(Load(u"t.txt"), "in folder");
    // The search folder "pack" matches the archive mounted as "pack", so "p.txt" is looked up
    // there.
    EXPECT_EQ(Load(u"p.txt"), "in pack") << "a mount name matching the folder takes the rest of the name";
    EXPECT_FALSE(mManager->ResourceExists(u"x\\t.txt")) << "names with a folder are not searched";

    // Removal needs the stored spelling: "SUB\ONE" leaves the folder in place and "sub\one"
    // removes it.
    mManager->RemoveSearchFolder(u"SUB\\ONE");
    EXPECT_EQ(mManager->GetSearchFolderCount(), 2);
    mManager->RemoveSearchFolder(u"sub\\one");
    EXPECT_EQ(mManager->GetSearchFolderCount(), 1);
    EXPECT_EQ(Load(u"t.txt"), "<failed>");
    mManager->ClearSearchFolders();
    EXPECT_EQ(mManager->GetSearchFolderCount(), 0);
}

TEST_F(ResourceManagerTest, CopiesComparesAndMovesItems)
{
    IDataArchive* pack = mManager->CreateHashArchive(u"", mFolder.Join(u"p.fod").Text(), 64);
    Put(pack, u"a.txt", "alpha");
    Put(pack, u"b.txt", "beta");
    IDataArchive* mem = mManager->CreateHashArchive(u"m", mFolder.Join(u"q.fod").Text(), 64);
    // Copying keeps both the items in `pack` and their digests in `mem`.
    ASSERT_TRUE(mManager->CopyArchiveItems(pack, mem));
    Digest128 digest;
    ASSERT_TRUE(mem->GetInfo(u"a.txt", nullptr, &digest));
    EXPECT_EQ(digest, Md5("alpha", 5)) << "items keep their digest";
    EXPECT_TRUE(pack->Exists(u"a.txt"));

    IDataArchive* target = mManager->CreateMemArchive(u"t", u"");
    // Moving empties `mem` into the memory archive, which then holds both items.
    ASSERT_TRUE(mManager->MoveArchiveItems(mem, target));
    EXPECT_FALSE(mem->Exists(u"a.txt"));
    EXPECT_EQ(static_cast<MemArchive*>(target)->GetItemCount(), 2) << "pack items travel under key names";

    ASSERT_TRUE(mManager->CopyResource(u"a.txt", u"c.txt"));
    EXPECT_TRUE(mManager->CompareResources(u"a.txt", u"c.txt"));
    EXPECT_FALSE(mManager->CompareResources(u"a.txt", u"b.txt"));
    EXPECT_FALSE(mManager->CompareResources(u"a.txt", u"missing.txt"));
    EXPECT_FALSE(mManager->CopyResource(u"missing.txt", u"d.txt"));
    // The copies and comparisons left no stream open.
    EXPECT_EQ(mManager->Core().LiveStreams(), 0);
}

TEST_F(ResourceManagerTest, WithoutArchivesCopyAndCompareWorkOnFiles)
{
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"f.txt").Text(), "file", 4));
    // With no archive mounted, copy, compare and move act on files in the current folder.
    ASSERT_TRUE(mManager->CopyResource(u"f.txt", u"g.txt"));
    EXPECT_TRUE(mManager->CompareResources(u"f.txt", u"g.txt"));
    ASSERT_TRUE(mManager->MoveResource(u"g.txt", u"h.txt"));
    EXPECT_FALSE(FileExists(mFolder.Join(u"g.txt").Text()));
    EXPECT_EQ(Load(u"h.txt"), "file");
}

TEST_F(ResourceManagerTest, ScriptsLoadThroughTheManagerWhileItExists)
{
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"s.lua").Text(), "disk", 4));
    IDataArchive* mem = mManager->CreateMemArchive(u"", u"");
    Put(mem, u"s.lua", "archive");
    ByteBuffer buffer;
    // While the manager exists, scripts come from its archive ahead of the file on disk. After
    // Destroy the same call reads the disk file.
    ASSERT_TRUE(LoadScriptFile(u"s.lua", buffer));
    EXPECT_EQ(Text(buffer), "archive");
    EXPECT_EQ(buffer.SourceName(), u"s.lua");
    mManager->Destroy();
    mManager = nullptr;
    ASSERT_TRUE(LoadScriptFile(u"s.lua", buffer));
    EXPECT_EQ(Text(buffer), "disk");
}

TEST_F(ResourceManagerTest, OpenHookSeesEveryOpenedResource)
{
    // Static so the captureless lambda can reach it without capturing anything; it is cleared
    // first because its contents would otherwise carry over between runs of this test in one
    // process.
    static std::vector<std::u16string> seen;
    seen.clear();
    mManager->SetOpenHook([](const _char* name, IDataStream* stream) {
        seen.push_back(name);
        EXPECT_NE(stream, nullptr);
    });
    Put(mManager->CreateMemArchive(u"", u""), u"h.txt", "h");
    EXPECT_EQ(Load(u"H.txt"), "h");
    EXPECT_EQ(Load(u"none.txt"), "<failed>");
    ASSERT_EQ(seen.size(), 1u);
    // The hook receives the canonical lowercase name, and a failed load does not call it.
    EXPECT_EQ(seen[0], u"h.txt");
}

} // namespace
