// nimbo-tool archive: the pack commands end to end.
#include <algorithm>

#include <gtest/gtest.h>

#include "Tools/ToolRunner.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

class ArchiveCommandTest : public ::testing::Test
{
protected:
    // Gives the UTF-8 path of `name` inside the fixture's temporary folder, which is the form the
    // tool takes on its command line.
    std::string Path(const char16_t* name)
    {
        return ToUtf8(mFolder.Join(name).Text());
    }
    // Puts "archive" in front of the given arguments and runs the tool in the temp folder, so each
    // test passes only the action and its operands.
    ToolResult Run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{"archive"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunTool(all, mFolder);
    }
    // Each test gets its own fresh folder through the fixture, so a pack written by one test never
    // shows up in another.
    TempFolder mFolder;
};

TEST_F(ArchiveCommandTest, CreateAddListGetRemoveAndMerge)
{
    const std::string pack = Path(u"a.fod"), other = Path(u"b.fod"), item = Path(u"item.txt"), out = Path(u"out.txt");
    // These 10 bytes are what `list` later reports as " 10 " and what every `get` below must
    // return.
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"item.txt").Text(), "hello pack", 10));
    ASSERT_EQ(Run({"create", pack, "--max-items", "100"}).mExitCode, 0);
    ASSERT_EQ(Run({"add", pack, "Dir/Item.txt", item}).mExitCode, 0);
    // The same file is added a second time under another name with --compress, which gives the
    // pack two items; the line count below relies on this.
    ASSERT_EQ(Run({"add", pack, "packed", item, "--compress"}).mExitCode, 0);

    const ToolResult list = Run({"list", pack});
    ASSERT_EQ(list.mExitCode, 0);
    // `list` prints one line per item, so the two adds give exactly two newlines.
    EXPECT_EQ(std::count(list.mOut.begin(), list.mOut.end(), '\n'), 2);
    EXPECT_NE(list.mOut.find(" 10 "), std::string::npos);
    // Takes the first 33 characters of the first line as the key field; the test checks only that
    // it opens with '<'.
    const std::string keyName = list.mOut.substr(0, 33);
    EXPECT_EQ(keyName[0], '<');

    // The name differs in case and separator from "Dir/Item.txt", yet `get` must succeed, so item
    // names match without regard to case, and '\\' matches '/'.
    ASSERT_EQ(Run({"get", pack, "dir\\item.txt", "-o", out}).mExitCode, 0);
    EXPECT_EQ(FileText(mFolder.Join(u"out.txt").Text()), "hello pack");

    // The merge target starts empty, so both items of `pack` are copied, and the summary reads "2
    // items, 2 copied".
    ASSERT_EQ(Run({"create", other}).mExitCode, 0);
    const ToolResult merge = Run({"merge", pack, other});
    ASSERT_EQ(merge.mExitCode, 0) << merge.mErr;
    EXPECT_NE(merge.mOut.find("2 items, 2 copied"), std::string::npos);
    // A third spelling of the name is read from the merged pack, which checks that the copied item
    // keeps its bytes.
    ASSERT_EQ(Run({"get", other, "dir/item.txt", "-o", out}).mExitCode, 0);
    EXPECT_EQ(FileText(mFolder.Join(u"out.txt").Text()), "hello pack");

    ASSERT_EQ(Run({"rm", pack, "packed"}).mExitCode, 0);
    // Removing a name that is already gone exits with 1, not 0.
    EXPECT_EQ(Run({"rm", pack, "packed"}).mExitCode, 1);
    const ToolResult info = Run({"info", pack});
    ASSERT_EQ(info.mExitCode, 0);
    EXPECT_NE(info.mOut.find("items: 1"), std::string::npos);
    // "records: 100" echoes the --max-items given to create; adding and removing items leave it as
    // it was.
    EXPECT_NE(info.mOut.find("records: 100"), std::string::npos);
    EXPECT_EQ(Run({"verify", pack}).mExitCode, 0);
}

TEST_F(ArchiveCommandTest, MalformedPacksAndBadArgumentsAreClearErrors)
{
    const std::string bad = Path(u"bad.fod");
    // These bytes do not form a valid pack, and each reading command must refuse them with "cannot
    // open pack" and exit 1.
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"bad.fod").Text(), "PSH\0garbage-garbage-garbage", 27));
    for (const char* command : {"list", "info", "verify"})
    {
        const ToolResult result = Run({command, bad});
        EXPECT_EQ(result.mExitCode, 1) << command;
        EXPECT_NE(result.mErr.find("cannot open pack"), std::string::npos) << command;
    }
    // Exit code 2 marks a bad command line. `get` without -o OUT also gets 2, not the 1 of a bad
    // pack, so the arguments are checked before the pack is opened.
    EXPECT_EQ(Run({"list"}).mExitCode, 2);
    EXPECT_EQ(Run({"frobnicate", bad}).mExitCode, 2);
    EXPECT_EQ(Run({"create", Path(u"c.fod"), "--max-items", "lots"}).mExitCode, 2);
    EXPECT_EQ(Run({"get", bad, "x"}).mExitCode, 2);
}

} // namespace

namespace
{

// Copies record `from` of a pack over record `to`. Each record is stored
// XORed with a mask of its own (the byte sum of its table offset plus 0x5B).
void CopyRecord(std::vector<unsigned char>& pack, unsigned from, unsigned to)
{
    // The mask of slot `index` depends on the record's table offset, index * 72. For slot 0 the
    // offset is 0 and the mask is 0x5B; for slot 1 it is 72 + 0x5B = 0xA3.
    auto mask = [](unsigned index) {
        const unsigned offset = index * 72;
        return static_cast<unsigned char>((offset & 0xFF) + (offset >> 8 & 0xFF) + (offset >> 16 & 0xFF) +
                                          (offset >> 24) + 0x5B);
    };
    // Each of the 72 bytes at 40 + 72 * slot is unmasked with the source slot's mask and masked
    // again with the target's. The copy therefore decodes as the same record in its new slot.
    for (unsigned i = 0; i < 72; ++i)
        pack[40 + 72 * to + i] = pack[40 + 72 * from + i] ^ mask(from) ^ mask(to);
}

} // namespace

TEST_F(ArchiveCommandTest, VerifyReportsTwoRecordsOnOneChunkAndAddLeavesTheItemAlone)
{
    const std::string pack = Path(u"a.fod"), out = Path(u"out.txt");
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"a.txt").Text(), "aaaaaaaaaa", 10));
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"b.txt").Text(), "bbbbbbbbbb", 10));
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"c.txt").Text(), "cccccccccc", 10));
    ASSERT_EQ(Run({"create", pack, "--max-items", "64"}).mExitCode, 0);
    ASSERT_EQ(Run({"add", pack, "a", Path(u"a.txt")}).mExitCode, 0);
    ASSERT_EQ(Run({"add", pack, "b", Path(u"b.txt")}).mExitCode, 0);
    // Verify passes on the untouched pack, so the failure after CopyRecord comes only from the
    // copied record.
    ASSERT_EQ(Run({"verify", pack}).mExitCode, 0);

    // b's record (slot 1) becomes a second copy of a's, on a's chunk.
    std::vector<unsigned char> bytes = ReadFileBytes(mFolder.Join(u"a.fod").Text());
    CopyRecord(bytes, 0, 1);
    // The whole file is read, patched in memory and written back, so only the 72 bytes of slot 1
    // change.
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"a.fod").Text(), bytes.data(), static_cast<int>(bytes.size())));

    const ToolResult verify = Run({"verify", pack});
    // Two records that claim one chunk count as one invalid record, and verify exits with 1.
    EXPECT_EQ(verify.mExitCode, 1);
    EXPECT_NE(verify.mOut.find("1 invalid records"), std::string::npos) << verify.mOut;
    // An item of the same chunk size must not land on a's bytes.
    ASSERT_EQ(Run({"add", pack, "c", Path(u"c.txt")}).mExitCode, 0);
    ASSERT_EQ(Run({"get", pack, "a", "-o", out}).mExitCode, 0);
    EXPECT_EQ(FileText(mFolder.Join(u"out.txt").Text()), "aaaaaaaaaa");
    ASSERT_EQ(Run({"get", pack, "c", "-o", out}).mExitCode, 0);
    EXPECT_EQ(FileText(mFolder.Join(u"out.txt").Text()), "cccccccccc");
}

TEST_F(ArchiveCommandTest, InfoLeavesThePackUnchanged)
{
    const std::string pack = Path(u"a.fod");
    const WideString packPath = mFolder.Join(u"a.fod");
    ASSERT_TRUE(WriteFileBytes(mFolder.Join(u"item.txt").Text(), "0123456789", 10));
    // A new pack's package flag is clear, a written one's is set; a damaged
    // table is what a writable opening would repair.
    for (const char* state : {"created", "written", "damaged"})
    {
        // Each round runs create again on the same path and expects success, so every state starts
        // from a new pack.
        ASSERT_EQ(Run({"create", pack, "--max-items", "64"}).mExitCode, 0);
        if (std::string(state) != "created")
        {
            for (const char* name : {"a", "b", "c"})
                ASSERT_EQ(Run({"add", pack, name, Path(u"item.txt")}).mExitCode, 0);
            // Removing the middle item leaves a, c and one freed chunk, which the written state
            // reports as "items: 2" and "free chunks: 1".
            ASSERT_EQ(Run({"rm", pack, "b"}).mExitCode, 0);
        }
        if (std::string(state) == "damaged")
        {
            std::vector<unsigned char> bytes = ReadFileBytes(packPath.Text());
            // Slot 2 gets a copy of slot 0's record, so two records point at one chunk. That is
            // the damage info must report without repairing it.
            CopyRecord(bytes, 0, 2);
            ASSERT_TRUE(WriteFileBytes(packPath.Text(), bytes.data(), static_cast<int>(bytes.size())));
        }
        // Every byte is snapshotted before `info`, and the comparison afterwards checks that
        // `info` writes nothing back in any of the three states.
        const std::vector<unsigned char> before = ReadFileBytes(packPath.Text());
        const ToolResult info = Run({"info", pack});
        ASSERT_EQ(info.mExitCode, 0) << info.mErr;
        EXPECT_EQ(ReadFileBytes(packPath.Text()), before) << state;
        if (std::string(state) == "written")
        {
            // "records: 64" follows the --max-items of this round's create.
            EXPECT_NE(info.mOut.find("items: 2\nrecords: 64\nfree chunks: 1\n"), std::string::npos) << info.mOut;
            EXPECT_NE(info.mOut.find("wasted bytes: 28\n"), std::string::npos) << info.mOut;
        }
        if (std::string(state) == "damaged")
        {
            // The copied record shows up as exactly one invalid record, as in the verify test
            // above.
            EXPECT_NE(info.mOut.find("invalid records: 1\n"), std::string::npos) << info.mOut;
        }
    }
}
