/*
 * Checks the File class and the free file functions next to it. The File class covers opening,
 * creating, sequential, positioned and scatter reads and writes, size changes and text encodings.
 * The free functions cover whole-file reads and writes, copy, move, delete, comparison, folder
 * trees, enumeration, the current folder, free disk space and the I/O counters. Every test works
 * inside a Testing::TempFolder. After closing, a test reads the bytes back through
 * Testing::ReadFileBytes and compares them with an exact byte vector. Failure cases check both the
 * false result and what is left behind: files, folders, out counts and the current folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Base/CodePage.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/LogFile.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/System.h"

namespace Nimbo
{
namespace
{

// Copies the characters of a C string without its terminator, so it can be compared directly with
// the bytes read back from a file.
std::vector<unsigned char> Bytes(const char* text)
{
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

TEST(File, CreateMakesMissingFoldersAndReplacesContent)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"a\\b\\c\\file.bin");
    File file;
    // None of the folders a, b and c exist yet; Create has to make them before it opens the file.
    ASSERT_TRUE(file.Create(path.Text()));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("0123456789", 10));
    int written = 0;
    // The optional out count receives the number of bytes written.
    EXPECT_TRUE(file.Write("ab", 2, &written));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(file.Size(), 12u);

    file.SetTextEncoding(TextEncoding::Utf8);
    // Moving hands the handle and the text encoding to the new object. The old object acts closed:
    // writes fail, and Size and Tell report 0.
    File other(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_TRUE(other.IsOpen());
    EXPECT_EQ(other.GetTextEncoding(), TextEncoding::Utf8) << "the encoding moves with the handle";
    other.Close();

    EXPECT_EQ(Testing::ReadFileBytes(path.Text()).size(), 12u);
    // The moved-from object can open again, and Create on an existing 12-byte file cuts it to
    // zero.
    ASSERT_TRUE(file.Create(path.Text()));
    file.Close();
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()).size(), 0u) << "an existing file is emptied";

    EXPECT_FALSE(file.Create(u""));
    EXPECT_FALSE(file.OpenReadWrite(folder.Join(u"missing").Text())) << "OpenReadWrite never creates";
    EXPECT_FALSE(FileExists(folder.Join(u"missing").Text()));
    EXPECT_FALSE(file.OpenRead(folder.Path().Text())) << "a folder is not a file";
}

TEST(File, ReadRulesForShortReads)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"data");
    // Byte i holds the value i, so a buffer compared at offset 100 proves the bytes came from the
    // right place.
    std::vector<unsigned char> content(140);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), content.data(), 140));

    File file;
    ASSERT_TRUE(file.OpenRead(path.Text()));
    unsigned char buffer[100];
    ASSERT_TRUE(file.Seek(100));
    // From position 100 of a 140-byte file only 40 bytes remain. Without an out count a short read
    // is a failure.
    EXPECT_FALSE(file.Read(buffer, 100)) << "40 bytes left, no out count";

    ASSERT_TRUE(file.Seek(100));
    int got = -1;
    // With an out count the same short read succeeds, reports 40, and moves the position to 140.
    EXPECT_TRUE(file.Read(buffer, 100, &got));
    EXPECT_EQ(got, 40);
    EXPECT_EQ(std::memcmp(buffer, content.data() + 100, 40), 0);
    EXPECT_EQ(file.Tell(), 140u);
    EXPECT_TRUE(file.Read(buffer, 100, &got)) << "at the end: the call works, nothing is read";
    EXPECT_EQ(got, 0);
    // A zero-length read succeeds.
    EXPECT_TRUE(file.Read(buffer, 0));
    EXPECT_FALSE(file.Write("x", 1)) << "opened for reading only";

    File closed;
    got = -1;
    // On a closed file Read fails and still sets the out count to 0, overwriting the -1.
    EXPECT_FALSE(closed.Read(buffer, 1, &got));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(closed.Seek(0));
    EXPECT_FALSE(closed.SetSize(0));
    EXPECT_FALSE(closed.WriteString(u"x"));
    EXPECT_FALSE(closed.OpenRead(folder.Join(u"missing").Text()));
}

// Positioned transfers: at any offset, past the end (a hole of zeros),
// short reads at the end, and the same rules for the out count as Read.
TEST(File, ReadAtAndWriteAtUseTheirOwnPosition)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"positioned");
    File file;
    ASSERT_TRUE(file.Create(path.Text()));
    ASSERT_TRUE(file.Write("0123456789", 10));
    // "ab" overwrites bytes 2 and 3, giving "01ab456789". Writing "yz" at 12 on a 10-byte file
    // makes it 14 bytes, with zeros at 10 and 11.
    ASSERT_TRUE(file.WriteAt(2, "ab", 2));
    ASSERT_TRUE(file.WriteAt(12, "yz", 2)) << "past the end leaves a hole";
    EXPECT_EQ(file.Size(), 14u);
    ASSERT_TRUE(file.WriteAt(0, "S", 1));

    // Each row reads mCount bytes at mAt, passes an out count only if mWithCount is set, and
    // compares mGot bytes when mBytes is given. At 10, asking for 8 leaves only 4 bytes (10 to
    // 13), so the read fails without a count and succeeds with 4 when a count is passed. At the
    // end (14) and past it (99) a read succeeds with 0.
    const struct
    {
        _qword mAt;
        int mCount;
        bool mWithCount;
        bool mResult;
        int mGot;
        const char* mBytes;
    } cases[] = {
        {0, 4, false, true, 4, "S1ab"},   {8, 6, false, true, 6, "89\0\0yz"}, {10, 8, false, false, 4, nullptr},
        {10, 8, true, true, 4, "\0\0yz"}, {14, 3, true, true, 0, ""},         {99, 3, true, true, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mAt);
        char buffer[16] = {};
        // Starting at -1 shows whether ReadAt wrote the count.
        int got = -1;
        EXPECT_EQ(file.ReadAt(c.mAt, buffer, c.mCount, c.mWithCount ? &got : nullptr), c.mResult);
        if (c.mWithCount)
        {
            EXPECT_EQ(got, c.mGot);
        }
        if (c.mBytes)
        {
            EXPECT_EQ(std::memcmp(buffer, c.mBytes, static_cast<std::size_t>(c.mGot)), 0);
        }
    }
    file.Close();
    // The final layout is: 'S' from the last WriteAt, "1", "ab", "456789", the two-byte hole, then
    // "yz".
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()),
              std::vector<unsigned char>({'S', '1', 'a', 'b', '4', '5', '6', '7', '8', '9', 0, 0, 'y', 'z'}));

    ASSERT_TRUE(file.OpenRead(path.Text()));
    // A handle opened for reading refuses positioned writes as well.
    EXPECT_FALSE(file.WriteAt(0, "x", 1)) << "opened for reading only";
    File closed;
    char byte = 0;
    EXPECT_FALSE(closed.ReadAt(0, &byte, 1));
    EXPECT_FALSE(closed.WriteAt(0, &byte, 1));
}

// Segments fill one after the other from the position on, across more
// segments than one system call takes, skipping empty ones; a file that ends
// early fails the read.
TEST(File, ReadScatterAtFillsSegmentsInOrder)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"scatter");
    std::vector<unsigned char> content(40000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i * 7 + i / 251);
    ASSERT_TRUE(WriteWholeFile(path.Text(), content.data(), static_cast<int>(content.size())));
    File file;
    ASSERT_TRUE(file.OpenRead(path.Text()));

    // 2500 segments of 0..29 bytes (every seventh empty) from byte 100 on.
    std::vector<std::vector<unsigned char>> parts;
    std::vector<FileSegment> segments;
    std::size_t total = 0;
    for (int i = 0; i < 2500; ++i)
    {
        // Segment i gets 0 bytes when i is a multiple of 7 and i % 30 bytes otherwise, so i = 0
        // and i = 7 are empty and i = 29 takes 29 bytes.
        parts.emplace_back(static_cast<std::size_t>(i % 7 == 0 ? 0 : i % 30));
        total += parts.back().size();
    }
    for (auto& part : parts)
        segments.push_back(FileSegment{part.data(), static_cast<int>(part.size())});
    // Every segment lies inside the file, so the read has to succeed, and the joined segments must
    // equal the file from byte 100 on.
    ASSERT_LT(100 + total, content.size());
    ASSERT_TRUE(file.ReadScatterAt(100, segments.data(), static_cast<int>(segments.size())));
    std::vector<unsigned char> joined;
    for (const auto& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), content.begin() + 100));

    unsigned char a[10], b[10];
    FileSegment tail[] = {{a, 10}, {b, 10}};
    // Two 10-byte segments starting 20 bytes before the end reach the end exactly; b receives the
    // last 10 bytes.
    EXPECT_TRUE(file.ReadScatterAt(content.size() - 20, tail, 2));
    EXPECT_EQ(std::memcmp(b, content.data() + content.size() - 10, 10), 0);
    // Starting 15 bytes before the end, 20 bytes are asked for and only 15 exist.
    EXPECT_FALSE(file.ReadScatterAt(content.size() - 15, tail, 2)) << "the file ends 5 bytes short";
    EXPECT_TRUE(file.ReadScatterAt(0, tail, 0)) << "nothing asked, nothing read";
    File closed;
    EXPECT_FALSE(closed.ReadScatterAt(0, tail, 2));
}

TEST(File, NullBufferIsAnAssertion)
{
    Testing::TempFolder folder;
    File file;
    ASSERT_TRUE(file.Create(folder.Join(u"f").Text()));
    // The capture starts after Create, so only the two failing calls are seen. Each call returns
    // false, and the log contains the asserted expression text.
    Testing::LogCapture capture;
    EXPECT_FALSE(file.Write(nullptr, 4));
    EXPECT_FALSE(file.Read(nullptr, 4));
    std::u16string log = capture.DebugText();
    EXPECT_NE(log.find(u"buffer != _null"), std::u16string::npos) << Testing::ToUtf8(log.c_str());
}

TEST(File, SeekTellAndSetSizeKeepThePosition)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"sized");
    File file;
    ASSERT_TRUE(file.Create(path.Text()));
    ASSERT_TRUE(file.Write("0123456789", 10));
    ASSERT_TRUE(file.Seek(4));
    EXPECT_EQ(file.Tell(), 4u);
    // Growing to 100 and shrinking to 6 both keep the position at 4. The write that follows
    // overwrites "45" and gives "0123ab".
    ASSERT_TRUE(file.SetSize(100));
    EXPECT_EQ(file.Size(), 100u);
    EXPECT_EQ(file.Tell(), 4u);
    ASSERT_TRUE(file.SetSize(6));
    EXPECT_EQ(file.Size(), 6u);
    EXPECT_EQ(file.Tell(), 4u);
    ASSERT_TRUE(file.Write("ab", 2));
    file.Close();
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()), Bytes("0123ab"));
}

TEST(File, WriteUInt32AndWriteStringEncodings)
{
    Testing::TempFolder folder;
    const _char* text = u"A\u00E9\u4E2D";
    char ansi[16] = {};
    // The code-page bytes come from SystemWideToAnsi, so the expectation matches whatever code
    // page the machine uses.
    int ansiLength = SystemWideToAnsi(text, 3, ansi, sizeof ansi);
    ASSERT_GT(ansiLength, 0);

    struct Case
    {
        TextEncoding encoding;
        std::vector<unsigned char> expected;
    } cases[] = {
        {TextEncoding::SystemCodePage, std::vector<unsigned char>(ansi, ansi + ansiLength)},
        {TextEncoding::Utf16, {0x41, 0x00, 0xE9, 0x00, 0x2D, 0x4E}},
        {TextEncoding::Utf8, {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
    };
    for (const Case& c : cases)
    {
        // The same path is reused each round; Create empties it, so each comparison sees only that
        // round's encoding.
        WideString path = folder.Join(u"text");
        File file;
        ASSERT_TRUE(file.Create(path.Text()));
        file.SetTextEncoding(c.encoding);
        EXPECT_TRUE(file.WriteString(text));
        EXPECT_TRUE(file.WriteString(u"")) << "empty text: nothing written, success";
        file.Close();
        EXPECT_EQ(Testing::ReadFileBytes(path.Text()), c.expected) << static_cast<int>(c.encoding);
    }

    WideString path = folder.Join(u"number");
    File file;
    ASSERT_TRUE(file.Create(path.Text()));
    EXPECT_TRUE(file.WriteUInt32(0x11223344u));
    file.Close();
    // WriteUInt32 puts the least significant byte first: 0x11223344 is stored as 44 33 22 11.
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()), (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
}

TEST(File, ReadWholeFileAndReadAll)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"whole.txt");
    ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), "whole file", 10));

    ByteBuffer buffer;
    ASSERT_TRUE(ReadWholeFile(path.Text(), buffer));
    ASSERT_EQ(buffer.Size(), 10);
    EXPECT_EQ(std::memcmp(buffer.Data(), "whole file", 10), 0);
    // The buffer records the path it was read from, and it owns its bytes.
    EXPECT_EQ(buffer.SourceName(), path) << "the path names the buffer (script chunk name)";
    EXPECT_TRUE(buffer.IsOwned());

    EXPECT_FALSE(ReadWholeFile(folder.Join(u"missing").Text(), buffer));

    // ReadAll takes the whole file even after the position moved.
    File file;
    ASSERT_TRUE(file.OpenRead(path.Text()));
    char skip[4];
    // Four bytes are consumed first; ReadAll still returns all 10, so it does not read from the
    // current position.
    ASSERT_TRUE(file.Read(skip, 4));
    ByteBuffer again;
    ASSERT_TRUE(file.ReadAll(again));
    EXPECT_EQ(again.Size(), 10);

    WideString empty = folder.Join(u"empty");
    // A null pointer with size 0 makes an empty file, and reading it succeeds with size 0.
    ASSERT_TRUE(WriteWholeFile(empty.Text(), nullptr, 0));
    ByteBuffer none;
    EXPECT_TRUE(ReadWholeFile(empty.Text(), none));
    EXPECT_EQ(none.Size(), 0);
}

TEST(File, ReadAllRefusesFilesOf2GiB)
{
    Testing::TempFolder folder;
    // The file is sparse where the file system allows it; elsewhere it needs
    // the room for a moment.
    if (GetFreeDiskSpace(folder.Path().Text()) < 2 * kReadAllLimit)
        GTEST_SKIP() << "not enough free disk space for a 2 GiB file";
    WideString path = folder.Join(u"huge");
    File file;
    ASSERT_TRUE(file.Create(path.Text()));
    // A file exactly kReadAllLimit bytes long is already refused, so the limit is exclusive.
    ASSERT_TRUE(file.SetSize(kReadAllLimit));
    ByteBuffer buffer;
    // The buffer is preloaded with 4 bytes so the test can check that the refusal leaves it as it
    // was.
    ASSERT_TRUE(buffer.Assign("keep", 4, true));
    EXPECT_FALSE(file.ReadAll(buffer));
    EXPECT_EQ(buffer.Size(), 4) << "refused before the buffer is touched";
    file.Close();
    EXPECT_FALSE(ReadWholeFile(path.Text(), buffer));
}

TEST(File, WriteWholeFileSetsTheExactSize)
{
    Testing::TempFolder folder;
    WideString path = folder.Join(u"sub\\w.bin");
    std::vector<unsigned char> hundred(100, 0x5A);
    ASSERT_TRUE(WriteWholeFile(path.Text(), hundred.data(), 100)) << "created with its folders";
    // The 100-byte file ends up exactly 10 bytes: the new content does not leave the old tail
    // behind.
    ASSERT_TRUE(WriteWholeFile(path.Text(), "0123456789", 10));
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()), Bytes("0123456789"));

    // A null pointer with size 3 only sets the size, keeping "012" of the previous content.
    ASSERT_TRUE(WriteWholeFile(path.Text(), nullptr, 3));
    EXPECT_EQ(Testing::ReadFileBytes(path.Text()), (std::vector<unsigned char>{'0', '1', '2'}))
        << "no bytes: only the size changes";
    // A negative size fails, and so does a folder path as the target.
    EXPECT_FALSE(WriteWholeFile(path.Text(), "x", -1));
    EXPECT_FALSE(WriteWholeFile(folder.Path().Text(), "x", 1)) << "a folder";
}

TEST(File, CopyMoveAndDelete)
{
    Testing::TempFolder folder;
    WideString source = folder.Join(u"source.txt");
    ASSERT_TRUE(Testing::WriteFileBytes(source.Text(), "payload", 7));

    WideString copy = folder.Join(u"x\\y\\copy.txt");
    ASSERT_TRUE(CopyFile(source.Text(), copy.Text())) << "target folders are created";
    EXPECT_EQ(Testing::ReadFileBytes(copy.Text()), Bytes("payload"));
    ASSERT_TRUE(Testing::WriteFileBytes(copy.Text(), "old and longer", 14));
    // Replacing the 14-byte target leaves exactly the 7 source bytes.
    ASSERT_TRUE(CopyFile(source.Text(), copy.Text())) << "an existing target is replaced";
    EXPECT_EQ(Testing::ReadFileBytes(copy.Text()), Bytes("payload"));

    EXPECT_FALSE(CopyFile(folder.Join(u"x").Text(), folder.Join(u"z").Text())) << "a folder as source";
    EXPECT_FALSE(CopyFile(folder.Join(u"missing").Text(), folder.Join(u"z").Text()));
    // Copying a file onto itself fails and leaves its content intact.
    EXPECT_FALSE(CopyFile(source.Text(), source.Text())) << "onto itself";
    EXPECT_EQ(Testing::ReadFileBytes(source.Text()), Bytes("payload")) << "and the data survives";

    WideString moved = folder.Join(u"m\\moved.txt");
    ASSERT_TRUE(Testing::WriteFileBytes(moved.Text(), "existing", 8));
    // The move replaces the existing 8-byte target and removes the source.
    ASSERT_TRUE(MoveFile(copy.Text(), moved.Text())) << "an existing target is replaced";
    EXPECT_FALSE(FileExists(copy.Text()));
    EXPECT_EQ(Testing::ReadFileBytes(moved.Text()), Bytes("payload"));
    EXPECT_TRUE(MoveFile(moved.Text(), folder.Join(u"n\\o\\moved.txt").Text())) << "target folders are created";
    EXPECT_FALSE(MoveFile(folder.Join(u"x").Text(), folder.Join(u"q").Text())) << "a folder as source";

    EXPECT_TRUE(DeleteFile(source.Text()));
    EXPECT_FALSE(FileExists(source.Text()));
    // Deleting a file that is already gone, or an empty path, fails.
    EXPECT_FALSE(DeleteFile(source.Text()));
    EXPECT_FALSE(DeleteFile(u""));
}

TEST(File, FilesEqualComparesEveryBlock)
{
    Testing::TempFolder folder;
    std::vector<unsigned char> big(150000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> changed = big;
    // One flipped bit at offset 140000 is past 131072, two blocks of 64 KiB, so only a comparison
    // that reaches the third block sees the difference.
    changed[140000] ^= 1; // in the third 64 KiB block
    WideString a = folder.Join(u"a");
    WideString b = folder.Join(u"b");
    WideString c = folder.Join(u"c");
    WideString shorter = folder.Join(u"short");
    WideString empty1 = folder.Join(u"e1");
    WideString empty2 = folder.Join(u"e2");
    ASSERT_TRUE(Testing::WriteFileBytes(a.Text(), big.data(), static_cast<int>(big.size())));
    ASSERT_TRUE(Testing::WriteFileBytes(b.Text(), big.data(), static_cast<int>(big.size())));
    ASSERT_TRUE(Testing::WriteFileBytes(c.Text(), changed.data(), static_cast<int>(changed.size())));
    ASSERT_TRUE(Testing::WriteFileBytes(shorter.Text(), big.data(), 1000));
    ASSERT_TRUE(WriteWholeFile(empty1.Text(), nullptr, 0));
    ASSERT_TRUE(WriteWholeFile(empty2.Text(), nullptr, 0));

    struct Case
    {
        const WideString* first;
        const WideString* second;
        bool equal;
    } cases[] = {
        {&a, &b, true}, {&a, &c, false}, {&a, &shorter, false}, {&empty1, &empty2, true}, {&a, &empty1, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(FilesEqual(test.first->Text(), test.second->Text()), test.equal)
            << Testing::ToUtf8(test.first->Text()) << " vs " << Testing::ToUtf8(test.second->Text());
    // A missing second file counts as unequal.
    EXPECT_FALSE(FilesEqual(a.Text(), folder.Join(u"missing").Text()));
}

TEST(File, CreateDirectoryTreeEdgeCases)
{
    Testing::TempFolder folder;
    // An empty path fails. An existing folder succeeds, with or without a trailing separator.
    EXPECT_FALSE(CreateDirectoryTree(u""));
    EXPECT_TRUE(CreateDirectoryTree(folder.Path().Text()));
    WideString withSeparator = StringFormatter::FormatString(u"%ls\\", folder.Path().Text());
    EXPECT_TRUE(CreateDirectoryTree(withSeparator.Text()));

    // Backslash and slash are both accepted as separators in one path.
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
    // A path that runs below a plain file cannot be created.
    EXPECT_FALSE(CreateDirectoryTree(folder.Join(u"plain\\below").Text()));
}

TEST(File, RemoveDirectoryTree)
{
    // The path is kept outside the block so the test can check, after the TempFolder is destroyed,
    // that its folder is gone too.
    WideString path;
    {
        Testing::TempFolder folder;
        path = folder.Path();
        ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"a\\b\\file").Text(), "x", 1));
        ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"top").Text(), "y", 1));
        EXPECT_FALSE(RemoveDirectoryTree(folder.Join(u"top").Text())) << "not a folder";
        EXPECT_FALSE(RemoveDirectoryTree(u""));
        // Removing "a" also removes its nested folder and file, while the sibling file "top"
        // stays.
        EXPECT_TRUE(RemoveDirectoryTree(folder.Join(u"a").Text()));
        EXPECT_FALSE(DirectoryExists(folder.Join(u"a").Text()));
        EXPECT_TRUE(FileExists(folder.Join(u"top").Text()));
    }
    EXPECT_FALSE(DirectoryExists(path.Text()));
}

// A callback in the shape ForEachFile and ForEachSubfolder call. It records each name given in the
// context vector and counts the call in the int passed as user data.
void Record(const _char* name, void* context, void* userData)
{
    auto* names = static_cast<std::vector<std::u16string>*>(context);
    names->push_back(name);
    ++*static_cast<int*>(userData);
}

TEST(File, EnumerationNamesAndOrder)
{
    Testing::TempFolder folder;
    // One entry of a kind per folder: the order inside a folder is the
    // system's, the order between folders is ours.
    ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"a\\x").Text(), "1", 1));
    ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"a\\b\\y").Text(), "2", 1));
    ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"a\\b\\c\\z").Text(), "3", 1));
    WideString a = folder.Join(u"a");

    struct Case
    {
        const _char* suffix;
        bool recurse;
        std::vector<std::u16string> expected;
    } cases[] = {
        {u"", true, {u"x", u"b\\y", u"b\\c\\z"}},
        {u"\\/", true, {u"x", u"b\\y", u"b\\c\\z"}},
        {u"", false, {u"x"}},
    };
    for (const Case& test : cases)
    {
        std::vector<std::u16string> names;
        int calls = 0;
        WideString start = StringFormatter::FormatString(u"%ls%ls", a.Text(), test.suffix);
        EXPECT_EQ(ForEachFile(start.Text(), test.recurse, &Record, &names, &calls),
                  static_cast<int>(test.expected.size()));
        EXPECT_EQ(names, test.expected);
        EXPECT_EQ(calls, static_cast<int>(test.expected.size())) << "user data reaches the callback";
    }

    std::vector<std::u16string> folders;
    int calls = 0;
    // Only the direct subfolder "b" is reported, not "b\\c". A missing folder or a file path gives
    // 0.
    EXPECT_EQ(ForEachSubfolder(a.Text(), &Record, &folders, &calls), 1);
    EXPECT_EQ(folders, (std::vector<std::u16string>{u"b"}));
    EXPECT_EQ(ForEachFile(folder.Join(u"missing").Text(), true, &Record, &folders, &calls), 0);
    EXPECT_EQ(ForEachSubfolder(folder.Join(u"a\\x").Text(), &Record, &folders, &calls), 0);
}

TEST(File, EnterFolderAndFullFolderPath)
{
    Testing::TempFolder folder;
    WideString start = GetCurrentFolder();
    ASSERT_FALSE(start.IsEmpty());

    WideString target = folder.Join(u"Enter\\Here");
    // EnterFolder creates the target, makes it current and returns the folder that was current
    // before. SetCurrentFolder then restores that folder.
    WideString previous = EnterFolder(target.Text());
    EXPECT_EQ(previous, start);
    EXPECT_TRUE(DirectoryExists(target.Text())) << "created on the way in";
    EXPECT_EQ(Testing::WithBackslashes(GetCurrentFolder()), Testing::WithBackslashes(target));
    ASSERT_TRUE(SetCurrentFolder(previous.Text()));

    WideString mixed = folder.Join(u"Mixed\\Case\\");
    WideString full;
    // GetFullFolderPath creates the folder and returns its full path lowercased without the
    // trailing separator. It leaves the current folder as it was.
    EXPECT_TRUE(GetFullFolderPath(mixed.Text(), full));
    WideString expected = folder.Join(u"Mixed\\Case");
    expected.ToLower();
    EXPECT_EQ(Testing::WithBackslashes(full), Testing::WithBackslashes(expected));
    EXPECT_TRUE(DirectoryExists(folder.Join(u"Mixed\\Case").Text()));
    EXPECT_EQ(GetCurrentFolder(), start) << "the current folder is restored";

    WideString current;
    // An empty path gives the current folder, lowercased, with trailing separators trimmed.
    EXPECT_TRUE(GetFullFolderPath(u"", current));
    WideString lowered = start;
    lowered.ToLower();
    lowered.TrimRight(u"\\/");
    EXPECT_EQ(current, lowered);
}

// A folder that cannot be made or entered is a failure, never the current
// folder (which is what reading the current folder would give after a failed
// change).
TEST(File, FullFolderPathFailsForAFolderItCannotEnter)
{
    Testing::TempFolder folder;
    ASSERT_TRUE(Testing::WriteFileBytes(folder.Join(u"plain").Text(), "x", 1));
    const WideString start = GetCurrentFolder();
    ASSERT_FALSE(start.IsEmpty());

    struct Case
    {
        const char* what;
        WideString path;
    } cases[] = {
        {"a file", folder.Join(u"plain")},
        {"below a file", folder.Join(u"plain\\below")},
        {"below a file, trailing separator", folder.Join(u"plain\\below\\")},
    };
    for (const Case& test : cases)
    {
        // The output starts as "stale" so the test can check that a failure clears it.
        WideString full = u"stale";
        EXPECT_FALSE(GetFullFolderPath(test.path.Text(), full)) << test.what;
        EXPECT_TRUE(full.IsEmpty()) << test.what;
        EXPECT_EQ(GetCurrentFolder(), start) << test.what;
    }
    // No folder is made below the plain file in any of the failing cases.
    EXPECT_FALSE(DirectoryExists(folder.Join(u"plain\\below").Text()));
}

TEST(File, GetFreeDiskSpaceLeavesNoFolderBehind)
{
    Testing::TempFolder folder;
    EXPECT_GT(GetFreeDiskSpace(folder.Path().Text()), 0u);
    WideString missing = folder.Join(u"one\\two\\three");
    // A missing nested path still gets a free-space answer, and the folders made for the query are
    // removed again. An empty path gives 0.
    EXPECT_GT(GetFreeDiskSpace(missing.Text()), 0u);
    EXPECT_FALSE(DirectoryExists(folder.Join(u"one").Text())) << "every folder made for the query is gone";
    EXPECT_EQ(GetFreeDiskSpace(u""), 0u);
}

TEST(File, IoCountersCountSystemCallsAndBytes)
{
    Testing::TempFolder folder;
    File file;
    ASSERT_TRUE(file.Create(folder.Join(u"counted").Text()));
    // Resetting here means only the calls below are counted.
    ResetFileIoCounters();
    EXPECT_TRUE(file.Write("12345", 5));
    // A zero-length write succeeds and adds to neither counter.
    EXPECT_TRUE(file.Write("", 0)) << "not counted: no system call";
    ASSERT_TRUE(file.Seek(0));
    char buffer[16];
    int got = 0;
    // Sixteen bytes are asked for but only 5 exist, so the read counter grows by 5.
    EXPECT_TRUE(file.Read(buffer, 16, &got));
    FileIoCounters counters = GetFileIoCounters();
    EXPECT_EQ(counters.mWriteCalls, 1u);
    EXPECT_EQ(counters.mWriteBytes, 5u);
    EXPECT_EQ(counters.mReadCalls, 1u);
    EXPECT_EQ(counters.mReadBytes, 5u) << "the bytes that moved, not the bytes asked";

    // The log file sink writes through File: its lines are counted too.
    ResetFileIoCounters();
    // One sink call for one line makes two write calls, whose byte counts together reach 12.
    FileSink(u"line", &file, true);
    counters = GetFileIoCounters();
    EXPECT_EQ(counters.mWriteCalls, 2u) << "the text, then the line break";
    EXPECT_EQ(counters.mWriteBytes, 12u);
}

} // namespace
} // namespace Nimbo
