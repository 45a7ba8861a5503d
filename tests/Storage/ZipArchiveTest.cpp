// Zip packages: fixtures are made in memory with minizip's zip API, then
// opened from memory and from a file, directly and through the manager.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "Common/EngineContext.h"
#include "Platform/File.h"
#include "Storage/ResourceManager.h"
#include "Storage/ZipArchive.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// A growable in-memory file for minizip's writer, which seeks back to fill in
// the local headers.
struct MemorySink
{
    // The archive written so far; it grows when a write runs past its end and is never shrunk.
    std::vector<_byte> mBytes;
    // Offset of the next write. A seek can move it back, so later writes overwrite header bytes
    // already emitted.
    ZPOS64_T mPosition = 0;
};

// Hands back the opaque pointer, the MemorySink, as the stream handle. That is how every other
// callback receives the sink as its `stream` argument. The name and mode are ignored.
voidpf ZCALLBACK SinkOpen(voidpf opaque, const void*, int)
{
    return opaque;
}
// Reads always return zero bytes; the sink serves only as a write target.
uLong ZCALLBACK SinkRead(voidpf, voidpf, void*, uLong)
{
    return 0;
}
// Writes at mPosition and resizes first when the write reaches past the current end, so a write
// after seeking back replaces bytes in place. Example: with 100 bytes stored and the position at
// 20, writing 10 bytes replaces bytes 20 to 29 without resizing and leaves the position at 30.
// Returning the full size reports complete success.
uLong ZCALLBACK SinkWrite(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto* sink = static_cast<MemorySink*>(stream);
    if (sink->mPosition + size > sink->mBytes.size())
        sink->mBytes.resize(static_cast<std::size_t>(sink->mPosition + size));
    std::memcpy(sink->mBytes.data() + sink->mPosition, buffer, size);
    sink->mPosition += size;
    return size;
}
ZPOS64_T ZCALLBACK SinkTell(voidpf, voidpf stream)
{
    return static_cast<MemorySink*>(stream)->mPosition;
}
// SET counts from 0, CUR from the current position and any other origin from the end. The position
// may pass the end; the next write then resizes, and the gap is zero-filled by vector::resize.
// Every seek reports success.
long ZCALLBACK SinkSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* sink = static_cast<MemorySink*>(stream);
    const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? sink->mPosition
                                                             : sink->mBytes.size();
    sink->mPosition = base + offset;
    return 0;
}
// Closing has nothing to release: the bytes stay in the MemorySink on MakeZip's stack until it
// returns them.
int ZCALLBACK SinkClose(voidpf, voidpf)
{
    return 0;
}
// No I/O error is ever reported.
int ZCALLBACK SinkError(voidpf, voidpf)
{
    return 0;
}

struct Entry
{
    std::string mName;
    std::vector<_byte> mBytes;
    int mMethod; // 0 stored, Z_DEFLATED
    // Sets general-purpose bit 0x800, the zip flag that marks the entry name as UTF-8.
    bool mUtf8Flag = false;
};

// Writes every entry through the in-memory callback table and returns the finished zip. Failed
// minizip calls are recorded as test failures, but the function carries on. It returns an empty
// vector only when the zip cannot be opened.
std::vector<_byte> MakeZip(const std::vector<Entry>& entries)
{
    MemorySink sink;
    zlib_filefunc64_def io{};
    io.zopen64_file = SinkOpen;
    io.zread_file = SinkRead;
    io.zwrite_file = SinkWrite;
    io.ztell64_file = SinkTell;
    io.zseek64_file = SinkSeek;
    io.zclose_file = SinkClose;
    io.zerror_file = SinkError;
    io.opaque = &sink;
    // The empty file name reaches SinkOpen, which ignores it. APPEND_STATUS_CREATE starts a new
    // archive in the empty sink.
    zipFile zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr)
        return {};
    for (const Entry& entry : entries)
    {
        zip_fileinfo info{};
        // No extra fields, comment or password. Stored entries use level 0 and deflated ones the
        // default level. -MAX_WBITS asks for raw deflate data as zip requires. The flag base
        // carries the UTF-8 bit, and the last 0 turns zip64 off, so headers keep the classic sizes
        // that Layout walks.
        EXPECT_EQ(zipOpenNewFileInZip4_64(zip, entry.mName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          entry.mMethod, entry.mMethod ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                          DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, entry.mUtf8Flag ? 0x800 : 0,
                                          0),
                  ZIP_OK)
            << entry.mName;
        // Folders and empty files get headers only; no data write is made for them.
        if (!entry.mBytes.empty())
        {
            EXPECT_EQ(zipWriteInFileInZip(zip, entry.mBytes.data(), static_cast<unsigned>(entry.mBytes.size())),
                      ZIP_OK);
        }
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    // zipClose has appended the central directory and the end record by now.
    return sink.mBytes;
}

// Where the headers of each entry sit, found through the end record and the
// central directory (so entry data never confuses the search).
struct ZipLayout
{
    // Offset of the end-of-central-directory record.
    std::size_t mEnd = 0;
    // Local header offsets, one per entry, in central directory order.
    std::vector<std::size_t> mLocal;
    std::vector<std::size_t> mCentral;
};

// Little-endian reads: the bytes 50 4B 05 06 read as 0x06054b50, the end-record signature checked
// in Layout.
_dword Get32(const std::vector<_byte>& bytes, std::size_t at)
{
    return static_cast<_dword>(bytes[at]) | static_cast<_dword>(bytes[at + 1]) << 8 |
           static_cast<_dword>(bytes[at + 2]) << 16 | static_cast<_dword>(bytes[at + 3]) << 24;
}
_dword Get16(const std::vector<_byte>& bytes, std::size_t at)
{
    return static_cast<_dword>(bytes[at]) | static_cast<_dword>(bytes[at + 1]) << 8;
}
// Low byte first, the inverse of Get32 and Get16.
void Put32(std::vector<_byte>& bytes, std::size_t at, _dword value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<_byte>(value >> (8 * i));
}
void Put16(std::vector<_byte>& bytes, std::size_t at, _dword value)
{
    bytes[at] = static_cast<_byte>(value);
    bytes[at + 1] = static_cast<_byte>(value >> 8);
}

// Walks the central directory rather than scanning for signatures. Each central header takes 46
// fixed bytes, plus its name, extra and comment lengths read at +28, +30 and +32. The local header
// offset is read at +42. Example: an entry named "a.txt" with no extra field or comment occupies
// 46 + 5 = 51 bytes, so the next header starts 51 bytes later.
ZipLayout Layout(const std::vector<_byte>& zip)
{
    ZipLayout layout;
    // The end record is exactly the last 22 bytes only because MakeZip writes no archive comment.
    layout.mEnd = zip.size() - 22; // no archive comment
    EXPECT_EQ(Get32(zip, layout.mEnd), 0x06054b50u);
    // Offset of the first central header, read from +16 of the end record; the loop count is the
    // total entry count at +10.
    std::size_t at = Get32(zip, layout.mEnd + 16);
    for (_dword i = 0; i < Get16(zip, layout.mEnd + 10); ++i)
    {
        EXPECT_EQ(Get32(zip, at), 0x02014b50u);
        layout.mCentral.push_back(at);
        layout.mLocal.push_back(Get32(zip, at + 42));
        at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
    }
    return layout;
}

// Field offsets in the local and the central header of an entry.
enum Field
{
    // The enumerator values index kLocal and kCentral in SetField. The 16-bit fields must stay
    // ahead of kCrc, because SetField picks the field width by comparing against it.
    kFlags,
    kMethod,
    kCrc,
    kCompressedSize,
    kSize,
};
// Writes the same value into both the local and the central header of one entry, so the two copies
// agree and only the chosen field differs from a good package. The layout is recomputed from the
// current bytes on every call.
void SetField(std::vector<_byte>& zip, std::size_t entry, Field field, _dword value)
{
    static const std::size_t kLocal[] = {6, 8, 14, 18, 22};
    // Each central offset is the local one plus 2, because the central header carries an extra
    // "version made by" field before the shared fields.
    static const std::size_t kCentral[] = {8, 10, 16, 20, 24};
    const ZipLayout layout = Layout(zip);
    // Flags and method are 16-bit fields; CRC and both sizes are 32-bit.
    const bool wide = field >= kCrc;
    for (std::size_t at : {layout.mLocal[entry] + kLocal[field], layout.mCentral[entry] + kCentral[field]})
        wide ? Put32(zip, at, value) : Put16(zip, at, value);
}

std::vector<_byte> Text(const char* text)
{
    return Bytes(text);
}

// Covers a stored file, two folders, 300000 pseudo-random deflated bytes and repetitive text that
// compresses well. It also has empty stored and empty deflated files, a mixed-case name, a name
// with "." and an empty component, and a flagged UTF-8 name. Of the 10 entries, 8 are files;
// ExpectSample and kSampleItems depend on that count and on this order.
std::vector<Entry> SampleEntries()
{
    std::vector<_byte> repetitive;
    for (int i = 0; i < 4000; ++i)
    {
        const std::string line = "line " + std::to_string(i) + " of a text that deflates well\n";
        repetitive.insert(repetitive.end(), line.begin(), line.end());
    }
    return {
        {"readme.txt", Text("stored plain text"), 0},
        {"data/", {}, 0},
        {"data/level1/", {}, 0},
        {"data/level1/deep.bin", Pattern(300000, 7), Z_DEFLATED},
        {"data/level1/text.txt", repetitive, Z_DEFLATED},
        {"data/empty.txt", {}, 0},
        {"data/empty-deflated.txt", {}, Z_DEFLATED},
        {"Mixed/CASE.TXT", Text("upper-case name"), Z_DEFLATED},
        {"./dot//gaps.txt", Text("dot and empty components"), 0},
        {"\xE6\x96\x87\xE5\xAD\x97/\xE5\x90\x8D.txt", Text("utf-8 name"), Z_DEFLATED, true},
    };
}

// The item name each sample file entry becomes.
const char16_t* const kSampleItems[] = {
    u"readme.txt",      u"data\\level1\\deep.bin",   u"data\\level1\\text.txt",
    u"data\\empty.txt", u"data\\empty-deflated.txt", u"mixed\\case.txt",
    u"dot\\gaps.txt",   u"\u6587\u5b57\\\u540d.txt",
};

// Enumerate callback: user1 must point to a vector<WideString>, which receives each name. The
// callback returns true every time.
bool CollectName(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// Each test gets fresh log capture, a temporary folder and the StorageCore that every ZipArchive
// in these tests is built on.
class ZipArchiveTest : public ::testing::Test
{
protected:
    // Every file entry of the sample, read back byte-exact with its MD5.
    void ExpectSample(ZipArchive& archive)
    {
        EXPECT_EQ(archive.GetType(), kZipArchive);
        std::vector<WideString> names;
        EXPECT_EQ(archive.Enumerate(CollectName, &names, nullptr), 8) << "folders are passed over";
        // The item index advances only on file entries. Adding an entry to SampleEntries therefore
        // needs its item name at the matching position in kSampleItems.
        std::size_t item = 0;
        for (const Entry& entry : SampleEntries())
        {
            if (entry.mName.back() == '/')
                continue;
            const _char* name = kSampleItems[item++];
            std::vector<_byte> bytes;
            Digest128 digest;
            ASSERT_TRUE(ReadItem(archive, name, bytes, &digest)) << ToUtf8(name);
            EXPECT_EQ(bytes, entry.mBytes) << ToUtf8(name);
            EXPECT_EQ(digest, Md5(entry.mBytes.data(), entry.mBytes.size())) << ToUtf8(name);
            _dword length = 0;
            EXPECT_TRUE(archive.GetInfo(name, &length, nullptr));
            EXPECT_EQ(length, entry.mBytes.size());
        }
        // Lookups fold case and accept forward slashes. Both this name and "mixed/case.txt" below
        // resolve to the stored lower-case, backslash-separated item.
        EXPECT_TRUE(archive.Exists(u"DATA/Level1/Deep.bin")) << "names are canonical";
        IDataStream* stream = archive.OpenStream(u"mixed/case.txt");
        ASSERT_NE(stream, nullptr);
        // The name comes back lower-cased and backslash-separated even though the stream was
        // opened with a forward slash.
        EXPECT_EQ(stream->GetName(), u"mixed\\case.txt") << "a memory stream carries the stored name";
        EXPECT_NE(stream->GetBuffer(), nullptr);
        ReleaseStream(stream);
    }

    LogCapture mLog;
    TempFolder mFolder;
    StorageCore mCore;
};

TEST_F(ZipArchiveTest, ReadsEveryEntryFromMemoryAndFromAFile)
{
    const std::vector<_byte> zip = MakeZip(SampleEntries());
    ASSERT_FALSE(zip.empty());
    {
        // The same checks run against a package opened from memory and then against the same bytes
        // opened from a file.
        ZipArchive archive(&mCore, u"pkg", u"");
        ASSERT_TRUE(archive.OpenPackage(zip.data(), zip.size()));
        ExpectSample(archive);
    }
    const WideString path = mFolder.Join(u"package.zip");
    ASSERT_TRUE(WriteFileBytes(path.Text(), zip.data(), static_cast<int>(zip.size())));
    {
        ZipArchive archive(&mCore, u"", u"");
        ASSERT_TRUE(archive.OpenPackageFile(path.Text()));
        ExpectSample(archive);
    }
    ZipArchive missing(&mCore, u"", u"");
    EXPECT_FALSE(missing.OpenPackageFile(mFolder.Join(u"absent.zip").Text()));
    // Zero live streams shows that every stream opened by ExpectSample and ReadItem was released,
    // including around the failed open.
    EXPECT_EQ(mCore.LiveStreams(), 0);
}

TEST_F(ZipArchiveTest, AnEmptyPackageOpensEmpty)
{
    // With no entries, minizip writes only the end record; Enumerate with a null callback still
    // returns the entry count.
    const std::vector<_byte> zip = MakeZip({});
    ZipArchive archive(&mCore, u"", u"");
    ASSERT_TRUE(archive.OpenPackage(zip.data(), zip.size()));
    EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 0);
}

// Changes live only in the archive's memory copy. Reopening the file therefore still shows every
// sample entry, including the one removed here.
TEST_F(ZipArchiveTest, WritesAndRemovesChangeOnlyTheCopyInMemory)
{
    const std::vector<_byte> zip = MakeZip(SampleEntries());
    const WideString path = mFolder.Join(u"package.zip");
    ASSERT_TRUE(WriteFileBytes(path.Text(), zip.data(), static_cast<int>(zip.size())));
    ZipArchive archive(&mCore, u"", u"");
    ASSERT_TRUE(archive.OpenPackageFile(path.Text()));
    ASSERT_TRUE(WriteItem(archive, u"readme.txt", Bytes("replaced")));
    ASSERT_TRUE(WriteItem(archive, u"new\\item.txt", Bytes("added")));
    ASSERT_TRUE(archive.Remove(u"data\\level1\\deep.bin"));
    std::vector<_byte> bytes;
    ASSERT_TRUE(ReadItem(archive, u"readme.txt", bytes));
    EXPECT_EQ(bytes, Bytes("replaced"));
    EXPECT_TRUE(archive.Exists(u"new\\item.txt"));
    EXPECT_FALSE(archive.Exists(u"data\\level1\\deep.bin"));

    EXPECT_EQ(ReadFileBytes(path.Text()), zip) << "the package file is never rewritten";
    ZipArchive again(&mCore, u"", u"");
    ASSERT_TRUE(again.OpenPackageFile(path.Text()));
    ExpectSample(again);
}

TEST_F(ZipArchiveTest, NamesThatLeaveThePackageAreLoggedAndSkipped)
{
    // Parent steps with either separator, absolute paths with either slash, and drive letters with
    // and without a slash. The valid entries placed before and after them show that a refused name
    // skips one entry but does not end the open.
    const std::vector<std::string> refused = {"../evil.txt",    "a/../../evil.txt", "a/..",        "/absolute.txt",
                                              "\\absolute.txt", "C:/drive.txt",     "c:drive.txt", "a\\..\\b.txt"};
    std::vector<Entry> entries = {{"good/one.txt", Text("one"), 0}};
    for (const std::string& name : refused)
        entries.push_back({name, Text("must not load"), Z_DEFLATED});
    entries.push_back({"good/two.txt", Text("two"), Z_DEFLATED});
    const std::vector<_byte> zip = MakeZip(entries);

    // Cleared so the search below sees only lines written by this open.
    mLog.Clear();
    ZipArchive archive(&mCore, u"", u"");
    ASSERT_TRUE(archive.OpenPackage(zip.data(), zip.size()));
    std::vector<WideString> names;
    EXPECT_EQ(archive.Enumerate(CollectName, &names, nullptr), 2);
    EXPECT_TRUE(archive.Exists(u"good\\one.txt"));
    EXPECT_TRUE(archive.Exists(u"good\\two.txt"));
    for (const std::string& name : refused)
    {
        // Widening byte by byte gives the right UTF-16 text only because every refused name is
        // ASCII.
        const std::u16string line = u"[RM] Zip entry name refused : " + std::u16string(name.begin(), name.end());
        EXPECT_NE(mLog.DebugText().find(line), std::u16string::npos) << name;
    }
}

// Every way a package can fail to give its entries byte-exact: the open fails
// and the archive holds nothing.
TEST_F(ZipArchiveTest, DamagedPackagesFailToOpenAndLeaveTheArchiveEmpty)
{
    // The third entry repeats the first's content, so its sizes and CRC match the first. When its
    // central header is pointed at the first entry's data, only the shared block itself is wrong.
    const std::vector<Entry> entries = {
        {"stored.bin", Pattern(3000, 1), 0},
        {"deflated.txt", Bytes(std::string(5000, 'z') + "tail"), Z_DEFLATED},
        {"copied.bin", Pattern(3000, 1), 0}, // same sizes and CRC as the first
    };
    const std::vector<_byte> good = MakeZip(entries);
    const ZipLayout layout = Layout(good);
    // Entry data starts after the 30-byte local header, the name (length at +26) and the extra
    // field (length at +28). For example, a 10-byte name with no extra field puts data 40 bytes
    // past the header. Offsets from the good package's layout hold because every case damages a
    // fresh copy.
    auto dataOf = [&](const std::vector<_byte>& zip, std::size_t entry) {
        const std::size_t local = layout.mLocal[entry];
        return local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    };
    struct Case
    {
        const char* mWhat;
        std::function<void(std::vector<_byte>&)> mDamage;
    };
    // Each case changes one thing. The stated sizes are about 2 GB, just under 4 GB and 4000 bytes
    // against the real 5004. The compressed size and directory offset point about 15 MB and 16 MB
    // into a package of a few kilobytes.
    const Case cases[] = {
        {"a changed byte of stored data (CRC)", [&](std::vector<_byte>& z) { z[dataOf(z, 0) + 100] ^= 0x40; }},
        {"a changed byte of deflated data", [&](std::vector<_byte>& z) { z[dataOf(z, 1) + 3] ^= 0x55; }},
        {"a wrong CRC", [&](std::vector<_byte>& z) { SetField(z, 1, kCrc, 0x12345678); }},
        {"an encrypted entry", [&](std::vector<_byte>& z) { SetField(z, 0, kFlags, 1); }},
        {"another method (bzip2)", [&](std::vector<_byte>& z) { SetField(z, 0, kMethod, 12); }},
        {"a stated size above the real one", [&](std::vector<_byte>& z) { SetField(z, 1, kSize, 0x7FFF0000); }},
        {"a stated size beyond memory", [&](std::vector<_byte>& z) { SetField(z, 0, kSize, 0xFFFFFFF0u); }},
        {"a stated size below the real one", [&](std::vector<_byte>& z) { SetField(z, 1, kSize, 4000); }},
        {"compressed data past the end", [&](std::vector<_byte>& z) { SetField(z, 2, kCompressedSize, 0x00F00000); }},
        {"two entries sharing one data block",
         [&](std::vector<_byte>& z) { Put32(z, layout.mCentral[2] + 42, static_cast<_dword>(layout.mLocal[0])); }},
        {"more entries stated than present",
         [&](std::vector<_byte>& z) {
             // Entries on this disk and total entries both claim 5 while 3 are present.
             Put16(z, layout.mEnd + 8, 5);
             Put16(z, layout.mEnd + 10, 5);
         }},
        {"a directory offset past the end", [&](std::vector<_byte>& z) { Put32(z, layout.mEnd + 16, 0x00FFFFFF); }},
    };
    ZipArchive archive(&mCore, u"", u"");
    ASSERT_TRUE(archive.OpenPackage(good.data(), good.size()));
    EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 3);
    for (const Case& c : cases)
    {
        std::vector<_byte> zip = good;
        c.mDamage(zip);
        // Ensures the damage really changed bytes; an unchanged copy would open fine and the case
        // would test nothing.
        ASSERT_NE(zip, good) << c.mWhat;
        // Reloading the good package before every damaged one checks that a failed open also drops
        // the entries it already held, not only that it refuses new ones.
        ASSERT_TRUE(archive.OpenPackage(good.data(), good.size()));
        EXPECT_FALSE(archive.OpenPackage(zip.data(), zip.size())) << c.mWhat;
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 0) << c.mWhat;
    }
    EXPECT_FALSE(archive.OpenPackage(nullptr, 0));
    EXPECT_FALSE(archive.OpenPackage("not a zip at all", 16));
}

// Every prefix, from zero bytes up to one short of the whole package, must be refused.
TEST_F(ZipArchiveTest, EveryTruncationFails)
{
    const std::vector<_byte> zip = MakeZip({
        {"a.txt", Text("first entry"), 0},
        {"sub/b.txt", Text("second entry, deflated, second entry"), Z_DEFLATED},
    });
    ZipArchive archive(&mCore, u"", u"");
    ASSERT_TRUE(archive.OpenPackage(zip.data(), zip.size()));
    for (std::size_t size = 0; size < zip.size(); ++size)
        EXPECT_FALSE(archive.OpenPackage(zip.data(), size)) << size << " of " << zip.size();
}

// The manager mounts packages without log lines and dispatches into them
// like into any memory archive.
class ZipManagerTest : public ::testing::Test
{
protected:
    // Resources are loaded relative to the current folder, so the test runs inside its temporary
    // folder and keeps the previous one to go back to.
    void SetUp() override
    {
        mPrevious = EnterFolder(mFolder.Path().Text());
        mManager = GetResourceManager();
    }
    void TearDown() override
    {
        // The manager is destroyed while still inside the temporary folder; the previous folder is
        // restored afterwards.
        mManager->Destroy();
        EnterFolder(mPrevious.Text());
    }
    // A failed load returns a marker string so each result can be compared with a plain string
    // expectation.
    std::string Load(const _char* name)
    {
        ByteBuffer buffer;
        if (!mManager->LoadResource(name, buffer, true))
            return "<failed>";
        return std::string(buffer.Data(), buffer.Data() + buffer.Size());
    }

    LogCapture mLog;
    TempFolder mFolder;
    WideString mPrevious;
    IResourceManager* mManager = nullptr;
};

TEST_F(ZipManagerTest, MountsFromFileAndMemoryAndDispatchesByCategoryAndMountName)
{
    // Two packages both hold start.lua, so the expected contents show which archive a lookup
    // reaches.
    const std::vector<_byte> named = MakeZip({{"start.lua", Text("named zip"), Z_DEFLATED}});
    const std::vector<_byte> plain =
        MakeZip({{"start.lua", Text("unnamed zip"), 0}, {"only/here.txt", Text("only here"), Z_DEFLATED}});
    const std::vector<_byte> art = MakeZip({{"ui/logo.png", Text("png bytes"), 0}, {"notes.txt", Text("n"), 0}});
    const WideString path = mFolder.Join(u"scripts.zip");
    ASSERT_TRUE(WriteFileBytes(path.Text(), named.data(), static_cast<int>(named.size())));

    mLog.Clear();
    IDataArchive* code = mManager->OpenZipArchive(u"pkg", u"", path.Text());
    IDataArchive* other = mManager->OpenZipArchiveFromMemory(u"", u"", plain.data(), static_cast<_dword>(plain.size()));
    // Mounted with the category "PNG"; the later loads show it is searched only for names with
    // that extension.
    IDataArchive* images = mManager->OpenZipArchiveFromMemory(u"", u"PNG", art.data(), static_cast<_dword>(art.size()));
    ASSERT_NE(code, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(mLog.DebugText().find(u"[RM]"), std::u16string::npos) << "zip mounts write no log line";
    EXPECT_EQ(code->GetType(), kZipArchive);
    EXPECT_EQ(code->GetName(), u"pkg");
    EXPECT_EQ(images->GetCategory(), u"PNG");
    // The lower-case lookup finds the archive mounted with the category "PNG".
    EXPECT_EQ(mManager->FindArchive(u"png"), images);
    EXPECT_EQ(mManager->GetArchiveCount(), 3);

    EXPECT_EQ(Load(u"UI/Logo.png"), "png bytes") << "the extension picks the category archive";
    EXPECT_EQ(Load(u"notes.txt"), "<failed>") << "a category archive is not searched for other extensions";
    EXPECT_EQ(Load(u"start.lua"), "named zip") << "an archive with a mount name comes before unnamed ones";
    EXPECT_EQ(Load(u"only/here.txt"), "only here");
    ByteBuffer buffer;
    ASSERT_TRUE(mManager->LoadResource(u"start.lua", buffer, true));
    // SourceName is the stored item name with no mount name prefixed.
    EXPECT_EQ(buffer.SourceName(), u"start.lua") << "the stream carries the stored name, without the mount name";

    mLog.Clear();
    EXPECT_EQ(mManager->OpenZipArchive(u"", u"", mFolder.Join(u"absent.zip").Text()), nullptr);
    // The bytes begin with the end-record signature but hold no valid record.
    EXPECT_EQ(mManager->OpenZipArchiveFromMemory(u"", u"", "PK\x05\x06 broken", 12), nullptr);
    EXPECT_EQ(mManager->OpenZipArchiveFromMemory(u"", u"", nullptr, 0), nullptr);
    // Refused mounts add nothing to the list and, as the next line checks, write nothing to the
    // log.
    EXPECT_EQ(mManager->GetArchiveCount(), 3) << "failed mounts are not listed";
    EXPECT_EQ(mLog.DebugText().find(u"[RM]"), std::u16string::npos);
}

} // namespace
