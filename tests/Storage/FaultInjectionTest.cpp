// Interrupted updates: a file seam fails the Nth seek, read or write (alone,
// or with everything after it, as when the process dies). After reopening
// from disk, every item must hold a version it really had, whole, and the
// pack must stay usable without handing out live space.
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Common/Compression.h"
#include "FaultyPackFileIo.h"
#include "Platform/File.h"
#include "Storage/PreloadPack.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

using Versions = std::set<std::vector<_byte>>; // an empty vector stands for "absent"

struct Model
{
    std::map<std::u16string, Versions> mAllowed;

    void Done(const std::u16string& name, const std::vector<_byte>& now, bool succeeded)
    {
        auto found = mAllowed.find(name);
        if (found == mAllowed.end())
            found = mAllowed.emplace(name, Versions{std::vector<_byte>()}).first;
        Versions& versions = found->second;
        if (succeeded)
            versions.clear();
        versions.insert(now);
    }
};

class FaultInjectionTest : public ::testing::Test
{
protected:
    FaultInjectionTest()
    {
        mCore.SetPackFileIo(&mFaults);
    }
    void TearDown() override
    {
        mFaults.Disarm();
    }

    // For every fault position 1..total, failing once and failing from there
    // on (as when the process dies): the start pack is restored, `series`
    // runs on it, and the pack is checked after reopening.
    void RunEveryFault(const WideString& path, const std::vector<unsigned char>& startBytes, const Model& start,
                       int total, const std::string& label, const std::function<void(HashArchive&, Model&)>& series,
                       bool full = false)
    {
        for (bool sticky : {true, false})
            for (int n = 1; n <= total; ++n)
            {
                ASSERT_TRUE(WriteFileBytes(path.Text(), startBytes.data(), static_cast<int>(startBytes.size())));
                Model model = start;
                {
                    HashArchive archive(&mCore, u"");
                    ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
                    mFaults.Arm(n, FaultyPackFileIo::kAll, sticky);
                    series(archive, model);
                    ASSERT_TRUE(mFaults.Tripped());
                    archive.Close();
                    mFaults.Disarm();
                }
                CheckAfterReopen(path, model, label + (sticky ? "sticky n=" : "single n=") + std::to_string(n), full);
                if (HasFatalFailure() || HasFailure())
                    return;
            }
    }

    // Every item is one of its allowed versions, whole (its digest matches);
    // afterwards the pack takes new items (new versions of items it holds,
    // when its table is `full`) without disturbing the old ones.
    void CheckAfterReopen(const WideString& path, const Model& model, const std::string& label, bool full = false)
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0)) << label;
        std::map<std::u16string, std::vector<_byte>> seen;
        for (const auto& entry : model.mAllowed)
        {
            std::vector<_byte> bytes;
            Digest128 digest;
            const bool present = ReadItem(archive, entry.first.c_str(), bytes, &digest);
            if (present)
            {
                EXPECT_FALSE(bytes.empty()) << label;
                EXPECT_EQ(digest, Md5(bytes.data(), bytes.size())) << label;
            }
            EXPECT_TRUE(entry.second.count(present ? bytes : std::vector<_byte>()))
                << label << " item " << ToUtf8(entry.first.c_str())
                << (present ? " has a version it never had" : " is lost");
            if (present)
                seen[entry.first] = bytes;
        }
        // Nothing else: a torn record must not turn into an item of its own.
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), static_cast<int>(seen.size())) << label;
        // New items must land in space that nothing points at.
        int written = 0;
        for (auto entry = seen.begin(); written < 6 && (!full || entry != seen.end()); ++written)
        {
            std::u16string name = u"fresh";
            name += static_cast<char16_t>(u'0' + written);
            if (full)
                name = (entry++)->first;
            ASSERT_TRUE(WriteItem(archive, name.c_str(), Pattern(150 + 100 * written, 90 + written))) << label;
            seen.erase(name);
        }
        for (const auto& entry : seen)
        {
            std::vector<_byte> bytes;
            ASSERT_TRUE(ReadItem(archive, entry.first.c_str(), bytes)) << label;
            EXPECT_EQ(bytes, entry.second) << label << " item overwritten: " << ToUtf8(entry.first.c_str());
        }
    }

    // Runs `series` once without faults on a copy of the start pack at
    // `path`, counting the file operations it makes (the bound for N); the
    // pack is closed afterwards and left for the caller to check.
    int CountOperations(const WideString& path, const std::vector<unsigned char>& startBytes, Model& model,
                        const std::function<void(HashArchive&, Model&)>& series)
    {
        EXPECT_TRUE(WriteFileBytes(path.Text(), startBytes.data(), static_cast<int>(startBytes.size())));
        HashArchive archive(&mCore, u"");
        EXPECT_TRUE(archive.Open(path.Text(), true, 0, 0));
        mFaults.Arm(1 << 30, FaultyPackFileIo::kAll, false);
        series(archive, model);
        const int total = mFaults.Seen();
        mFaults.Disarm();
        archive.Close();
        return total;
    }

    LogCapture mQuietLog; // every injected fault logs; keep the run readable
    TempFolder mFolder;
    FaultyPackFileIo mFaults;
    StorageCore mCore;
};

// Writes, replacements (same size, larger, smaller), removals that merge
// free chunks and cut the tail, and writes into the freed space.
void RunSeries(HashArchive& archive, Model& model)
{
    struct Step
    {
        const char16_t* mName;
        int mSize; // 0 removes
        unsigned mSeed;
    };
    const Step steps[] = {
        {u"a", 300, 11}, {u"b", 500, 12}, {u"c", 200, 13},    {u"d", 400, 14},     {u"b", 500, 15},  {u"a", 900, 16},
        {u"c", 0, 0},    {u"d", 0, 0},    {u"e", 100, 17},    {u"base1", 120, 18}, {u"base2", 0, 0}, {u"f", 250, 19},
        {u"a", 0, 0},    {u"e", 0, 0},    {u"base3", 60, 20}, {u"f", 0, 0},
    };
    for (const Step& step : steps)
    {
        if (step.mSize == 0)
            model.Done(step.mName, {}, archive.Remove(step.mName));
        else
        {
            const std::vector<_byte> bytes = Pattern(static_cast<std::size_t>(step.mSize), step.mSeed);
            model.Done(step.mName, bytes, WriteItem(archive, step.mName, bytes));
        }
    }
}

WideString MakeStartPack(StorageCore& core, TempFolder& folder, Model& model)
{
    const WideString path = folder.Join(u"start.fod");
    HashArchive archive(&core, u"");
    EXPECT_TRUE(archive.Create(path.Text(), 64));
    for (int i = 1; i <= 3; ++i)
    {
        std::u16string name = u"base";
        name += static_cast<char16_t>(u'0' + i);
        const std::vector<_byte> bytes = Pattern(200 * i, i);
        EXPECT_TRUE(WriteItem(archive, name.c_str(), bytes));
        model.Done(name, bytes, true);
    }
    return path;
}

TEST_F(FaultInjectionTest, EveryInterruptedWriteOrRemoveKeepsCompleteItems)
{
    Model start;
    const WideString startPath = MakeStartPack(mCore, mFolder, start);
    const std::vector<unsigned char> startBytes = ReadFileBytes(startPath.Text());
    const WideString path = mFolder.Join(u"work.fod");

    Model model = start;
    const int total =
        CountOperations(path, startBytes, model, [](HashArchive& archive, Model& m) { RunSeries(archive, m); });
    CheckAfterReopen(path, model, "no fault");
    ASSERT_GT(total, 50);

    RunEveryFault(path, startBytes, start, total, "",
                  [](HashArchive& archive, Model& model) { RunSeries(archive, model); });
}

TEST_F(FaultInjectionTest, AFailedReplacementKeepsTheOldCopy)
{
    const WideString path = mFolder.Join(u"replace.fod");
    const std::vector<_byte> oldBytes = Pattern(4000, 1), newBytes = Pattern(5000, 2);
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"item", oldBytes));
    }
    // Fail every write from the first on: the new chunk, its record, and the
    // freeing of the old chunk each in turn.
    for (int n = 1; n <= 4; ++n)
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
        mFaults.Arm(n, FaultyPackFileIo::kWrite, true);
        const bool written = WriteItem(archive, u"item", newBytes);
        mFaults.Disarm();
        archive.Close();

        HashArchive reopened(&mCore, u"");
        ASSERT_TRUE(reopened.Open(path.Text(), false, 0, 0));
        std::vector<_byte> bytes;
        ASSERT_TRUE(ReadItem(reopened, u"item", bytes)) << n;
        if (written)
        {
            EXPECT_EQ(bytes, newBytes) << n;
        }
        else
        {
            EXPECT_TRUE(bytes == oldBytes || bytes == newBytes) << n;
        }
        if (n == 1)
        {
            EXPECT_EQ(bytes, oldBytes); // nothing of the new copy reached the disk
        }
        reopened.Close();
        // Start again from the old copy.
        HashArchive reset(&mCore, u"");
        ASSERT_TRUE(reset.Open(path.Text(), true, 0, 0));
        ASSERT_TRUE(WriteItem(reset, u"item", oldBytes));
    }
}

// In a full table a replacement rewrites the item's own record: every
// interruption leaves the old or the new version, and the pack usable.
TEST_F(FaultInjectionTest, EveryInterruptedReplacementInAFullTableKeepsCompleteItems)
{
    const WideString startPath = mFolder.Join(u"full.fod");
    Model start;
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(startPath.Text(), 64));
        for (int i = 0; i < 64; ++i)
        {
            std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
            const std::vector<_byte> bytes = Pattern(60 + 7 * i, 200 + i);
            ASSERT_TRUE(WriteItem(archive, name.c_str(), bytes));
            start.Done(name, bytes, true);
        }
        EXPECT_FALSE(WriteItem(archive, u"no room", Pattern(10, 1)));
    }
    const std::vector<unsigned char> startBytes = ReadFileBytes(startPath.Text());
    const WideString path = mFolder.Join(u"work.fod");
    // Larger, smaller and equal new versions. Removing the last item empties
    // its record, which the next replacement's old chunk is then listed in;
    // the old chunk of its neighbour joins that free chunk without a record.
    auto series = [](HashArchive& archive, Model& model) {
        const struct
        {
            const char16_t* mName;
            int mSize; // 0 removes
        } steps[] = {{u"fD0", 700}, {u"fK0", 20}, {u"fD0", 700}, {u"fL2", 900}, {u"fL2", 0},
                     {u"fA0", 30},  {u"fB0", 81}, {u"fK0", 40},  {u"fC1", 90}};
        unsigned seed = 300;
        for (const auto& step : steps)
        {
            if (step.mSize == 0)
                model.Done(step.mName, {}, archive.Remove(step.mName));
            else
            {
                const std::vector<_byte> bytes = Pattern(static_cast<std::size_t>(step.mSize), ++seed);
                model.Done(step.mName, bytes, WriteItem(archive, step.mName, bytes));
            }
        }
    };
    Model model = start;
    const int total = CountOperations(path, startBytes, model, series);
    for (const auto& entry : model.mAllowed)
        EXPECT_EQ(entry.second.size(), 1u) << "without faults every step succeeds: " << ToUtf8(entry.first.c_str());
    CheckAfterReopen(path, model, "no fault", true);
    ASSERT_GT(total, 20);
    RunEveryFault(path, startBytes, start, total, "full ", series, true);
}

TEST_F(FaultInjectionTest, InterruptedMergeKeepsBothPacksWhole)
{
    const WideString source = mFolder.Join(u"source.fod");
    Model start;
    const WideString target = MakeStartPack(mCore, mFolder, start);
    const std::vector<unsigned char> targetBytes = ReadFileBytes(target.Text());
    std::map<std::u16string, std::vector<_byte>> sourceItems;
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(source.Text(), 64));
        for (int i = 0; i < 8; ++i)
        {
            // base2 also lives in the target: the merge replaces it.
            std::u16string name = i == 0 ? u"base2" : u"src";
            if (i)
                name += static_cast<char16_t>(u'0' + i);
            const std::vector<_byte> bytes = Pattern(100 + 90 * i, 40 + i);
            ASSERT_TRUE(WriteItem(archive, name.c_str(), bytes));
            sourceItems[name] = bytes;
        }
        // A compressed item goes through a buffer (it arrives decompressed),
        // the plain ones straight from the source file into the group.
        const std::vector<_byte> text(3000, static_cast<_byte>('t'));
        ByteBuffer packed;
        ASSERT_TRUE(packed.Allocate(static_cast<int>(text.size())));
        std::memcpy(packed.Data(), text.data(), text.size());
        ASSERT_TRUE(Compress(packed, false));
        ASSERT_TRUE(
            archive.Write(u"packed", packed.Data(), static_cast<_dword>(packed.Size()), Md5(text.data(), text.size())));
        sourceItems[u"packed"] = text;
    }
    const std::vector<unsigned char> sourceBytes = ReadFileBytes(source.Text());
    int total = 0;
    {
        mFaults.Arm(1 << 30, FaultyPackFileIo::kAll, false);
        ASSERT_TRUE(MergeHashPacks(mCore, source.Text(), target.Text(), nullptr));
        total = mFaults.Seen();
        mFaults.Disarm();
    }
    for (int n = 1; n <= total; ++n)
    {
        ASSERT_TRUE(WriteFileBytes(target.Text(), targetBytes.data(), static_cast<int>(targetBytes.size())));
        mFaults.Arm(n, FaultyPackFileIo::kAll, true);
        MergeResult result;
        MergeHashPacks(mCore, source.Text(), target.Text(), &result);
        mFaults.Disarm();

        // Merged items sit under key names; each may or may not have arrived.
        Model model = start;
        for (const auto& item : sourceItems)
        {
            Versions& versions = model.mAllowed[item.first];
            versions.insert(item.second);
            if (item.first != u"base2")
                versions.insert(std::vector<_byte>());
        }
        CheckAfterReopen(target, model, "merge n=" + std::to_string(n));
        EXPECT_EQ(ReadFileBytes(source.Text()), sourceBytes);
        if (HasFailure())
            return;
    }
}

} // namespace

namespace
{

// New items gathered in groups of at most 700 bytes, with a replacement and a
// removal that make a group be written early. A gathered item is only sure to
// be in the pack once its group is written, so every version stays allowed.
int RunGroupedSeries(HashArchive& archive, Model& model)
{
    archive.BeginGroup(700);
    const struct
    {
        const char16_t* mName;
        int mSize; // 0 removes
    } steps[] = {{u"g0", 150}, {u"g1", 300}, {u"g2", 200}, {u"g3", 250}, {u"base1", 180},
                 {u"g4", 400}, {u"g1", 0},   {u"g5", 120}, {u"g6", 500}, {u"g7", 90}};
    unsigned seed = 60;
    for (const auto& step : steps)
    {
        if (step.mSize == 0)
            model.Done(step.mName, {}, archive.Remove(step.mName));
        else
        {
            const std::vector<_byte> bytes = Pattern(static_cast<std::size_t>(step.mSize), ++seed);
            // base1 exists already: its replacement is written at once.
            const bool gathered = std::u16string(step.mName) != u"base1";
            const bool written = WriteItem(archive, step.mName, bytes);
            model.Done(step.mName, bytes, written && !gathered);
        }
    }
    return archive.EndGroup().mDroppedItems;
}

} // namespace

TEST_F(FaultInjectionTest, EveryInterruptedGroupKeepsCompleteItems)
{
    Model start;
    const WideString startPath = MakeStartPack(mCore, mFolder, start);
    const std::vector<unsigned char> startBytes = ReadFileBytes(startPath.Text());
    const WideString path = mFolder.Join(u"grouped.fod");

    Model model = start;
    const int total = CountOperations(
        path, startBytes, model, [](HashArchive& archive, Model& m) { EXPECT_EQ(RunGroupedSeries(archive, m), 0); });
    {
        // Without faults every gathered item arrives.
        HashArchive reopened(&mCore, u"");
        ASSERT_TRUE(reopened.Open(path.Text(), false, 0, 0));
        for (const char16_t* name : {u"g0", u"g2", u"g3", u"g4", u"g5", u"g6", u"g7", u"base1"})
            EXPECT_TRUE(reopened.Exists(name)) << ToUtf8(name);
        EXPECT_FALSE(reopened.Exists(u"g1"));
    }
    ASSERT_GT(total, 20);

    RunEveryFault(path, startBytes, start, total, "grouped ",
                  [](HashArchive& archive, Model& model) { RunGroupedSeries(archive, model); });
}

TEST_F(FaultInjectionTest, AGroupThatCannotBeWrittenLeavesThePack)
{
    Model start;
    const WideString path = MakeStartPack(mCore, mFolder, start);
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
        archive.BeginGroup(1 << 16);
        for (int i = 0; i < 3; ++i)
        {
            std::u16string name = u"lost";
            name += static_cast<char16_t>(u'0' + i);
            ASSERT_TRUE(WriteItem(archive, name.c_str(), Pattern(100 + 10 * i, 70 + i)));
            EXPECT_TRUE(archive.Exists(name.c_str()));
        }
        // The group's one write of its chunks fails.
        mFaults.Arm(1, FaultyPackFileIo::kWrite, false);
        const HashArchive::GroupResult result = archive.EndGroup();
        mFaults.Disarm();
        EXPECT_EQ(result.mDroppedItems, 3);
        EXPECT_EQ(result.mDroppedBytes, 330u);
        EXPECT_FALSE(archive.Exists(u"lost0"));
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 3);
        ASSERT_TRUE(WriteItem(archive, u"after", Pattern(500, 80)));
    }
    start.Done(u"after", Pattern(500, 80), true);
    for (const char16_t* name : {u"lost0", u"lost1", u"lost2"})
        start.Done(name, {}, true);
    CheckAfterReopen(path, start, "dropped group");
}
