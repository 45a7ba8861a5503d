#include "Storage/ZipArchive.h"

#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include <minizip/unzip.h>

#include "Common/Digest.h"
#include "Common/Endian.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

namespace
{

// The package bytes as minizip's "file". The position never passes the size.
//
// minizip reads header fields byte by byte and takes a byte missing at the
// end of the file for a zero (its "end of file" code equals its "ok") unless
// the file reports an error. So a short read is remembered and reported:
// a truncated header then fails instead of reading as zeros.
struct MemoryZipFile
{
    const _byte* mData = _null;
    ZPOS64_T mSize = 0;
    ZPOS64_T mPosition = 0;
    bool mShortRead = false;
};

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return _null;
    auto* file = static_cast<MemoryZipFile*>(opaque);
    file->mPosition = 0;
    return file;
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* file = static_cast<MemoryZipFile*>(stream);
    const ZPOS64_T left = file->mSize - file->mPosition;
    const uLong count = static_cast<ZPOS64_T>(size) < left ? size : static_cast<uLong>(left);
    if (count > 0)
        std::memcpy(buffer, file->mData + file->mPosition, count);
    file->mPosition += count;
    if (count < size)
        file->mShortRead = true;
    return count;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong)
{
    return 0; // the package is never written
}

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream)
{
    return static_cast<MemoryZipFile*>(stream)->mPosition;
}

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<MemoryZipFile*>(stream);
    ZPOS64_T base = 0;
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->mPosition;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->mSize;
        break;
    default:
        return -1;
    }
    if (offset > file->mSize - base)
        return -1;
    file->mPosition = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK ErrorMemory(voidpf, voidpf stream)
{
    return static_cast<MemoryZipFile*>(stream)->mShortRead ? 1 : 0;
}

// Closes the package handle on every way out.
class UnzipHandle
{
public:
    explicit UnzipHandle(unzFile handle) : mHandle(handle) {}
    ~UnzipHandle()
    {
        if (mHandle)
            unzClose(mHandle);
    }
    UnzipHandle(const UnzipHandle&) = delete;
    UnzipHandle& operator=(const UnzipHandle&) = delete;
    unzFile Get() const
    {
        return mHandle;
    }

private:
    unzFile mHandle;
};

// Entry names longer than this (in bytes or units) are refused; canonical
// names hold at most 1023 characters anyway.
constexpr int kNameCapacity = 4096;
constexpr uLong kEncryptedFlag = 0x0001;
constexpr uLong kUtf8NameFlag = 0x0800;
constexpr unsigned kReadStep = 64 * 1024;

enum class EntryKind
{
    kFile,
    kFolder,
    kRefused,
};

// The entry name as the zip stores it: UTF-8 when the entry says so, else
// the system code page (what zip tools on the system wrote). `text` receives
// the decoded name even when it is refused, for the log line.
bool DecodeEntryName(const char* raw, int length, bool utf8, WideString& text)
{
    _char wide[kNameCapacity];
    int units = 0;
    bool truncated = false;
    if (utf8)
        StringEncoding::Utf8ToWide(wide, kNameCapacity, raw, length, &units, &truncated);
    else
        StringEncoding::AnsiToWide(wide, kNameCapacity, raw, length, &units, &truncated);
    units = units < 0 ? 0 : (units >= kNameCapacity ? kNameCapacity - 1 : units);
    wide[units] = 0;
    text.Assign(wide);
    // A zero unit inside the name would cut it short.
    return !truncated && text.Length() == units;
}

// Turns a decoded entry name into an item name with "\\" separators, or
// tells a folder entry or a name that would leave the package.
EntryKind ItemNameOf(const WideString& text, WideString& item)
{
    item = WideString();
    const int length = text.Length();
    if (length == 0)
        return EntryKind::kRefused;
    const _char last = text[length - 1];
    if (last == u'/' || last == u'\\')
        return EntryKind::kFolder;
    if (text[0] == u'/' || text[0] == u'\\' || text.FindChar(u':') >= 0)
        return EntryKind::kRefused;
    int start = 0;
    for (int i = 0; i <= length; ++i)
    {
        if (i < length && text[i] != u'/' && text[i] != u'\\')
            continue;
        const WideString part(text.Text() + start, i - start);
        start = i + 1;
        if (part.IsEmpty() || part == u".")
            continue;
        if (part == u"..")
            return EntryKind::kRefused;
        if (!item.IsEmpty())
            item.AppendChar(u'\\');
        item.Append(part.Text());
    }
    if (item.IsEmpty() || item.Length() > 1023)
        return EntryKind::kRefused;
    return EntryKind::kFile;
}

// Records that [start, end) of the package belongs to one entry's data;
// false when another entry's data already covers part of it. Entries sharing
// compressed data would let a small package unpack to any size.
bool ClaimSpan(std::map<ZPOS64_T, ZPOS64_T>& spans, ZPOS64_T start, ZPOS64_T end)
{
    if (start == end)
        return true;
    auto next = spans.lower_bound(start);
    if (next != spans.end() && next->first < end)
        return false;
    if (next != spans.begin() && std::prev(next)->second > start)
        return false;
    spans.emplace(start, end);
    return true;
}

// minizip cannot find an end record that starts at offset 0, which is all an
// empty package is: the record (22 bytes: signature, zero counts, sizes and
// offsets) and its comment.
bool IsEmptyPackage(const _byte* bytes, _qword size)
{
    static const _byte kEndRecord[] = {0x50, 0x4B, 0x05, 0x06};
    if (size < 22 || std::memcmp(bytes, kEndRecord, 4) != 0)
        return false;
    for (int i = 4; i < 20; ++i)
        if (bytes[i] != 0)
            return false;
    const _qword comment = ReadLittle16(bytes + 20);
    return size == 22 + comment;
}

} // namespace

ZipArchive::ZipArchive(StorageCore* core, const _char* mountName, const _char* category)
    : MemArchive(core, mountName, category)
{
}

namespace
{

// Reads the current entry whole. False when its bytes cannot be had exactly
// as the directory describes them.
bool ReadEntry(unzFile zip, const unz_file_info64& info, ZPOS64_T packageSize, std::map<ZPOS64_T, ZPOS64_T>& spans,
               std::vector<_byte>& bytes)
{
    if ((info.flag & kEncryptedFlag) != 0)
        return false;
    // Without bzip2 support minizip would hand out other methods' raw bytes.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return false;
    if (info.uncompressed_size > kMaxAllocation)
        return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    const ZPOS64_T start = unzGetCurrentFileZStreamPos64(zip);
    if (start > packageSize || info.compressed_size > packageSize - start ||
        !ClaimSpan(spans, start, start + info.compressed_size))
    {
        unzCloseCurrentFile(zip);
        return false;
    }
    // The buffer grows with what really comes out, never with the stated
    // size alone; minizip stops at the stated size.
    bytes.clear();
    const std::size_t expected = static_cast<std::size_t>(info.uncompressed_size);
    bool read = true;
    while (bytes.size() < expected)
    {
        const std::size_t have = bytes.size();
        const std::size_t left = expected - have;
        const unsigned want = left < kReadStep ? static_cast<unsigned>(left) : kReadStep;
        bytes.resize(have + want);
        const int got = unzReadCurrentFile(zip, bytes.data() + have, want);
        if (got < 0)
        {
            read = false;
            break;
        }
        bytes.resize(have + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    // With every stated byte read, closing checks the CRC.
    const int closed = unzCloseCurrentFile(zip);
    return read && bytes.size() == expected && closed == UNZ_OK;
}

} // namespace

bool ZipArchive::OpenPackage(const void* data, _qword size)
{
    StorageLockGuard guard(mCore->Lock());
    MemArchive::Open(_null, 0); // empties the archive
    if (data == _null || size == 0)
        return false;

    MemoryZipFile file;
    file.mData = static_cast<const _byte*>(data);
    file.mSize = size;
    zlib_filefunc64_def io;
    io.zopen64_file = OpenMemory;
    io.zread_file = ReadMemory;
    io.zwrite_file = WriteMemory;
    io.ztell64_file = TellMemory;
    io.zseek64_file = SeekMemory;
    io.zclose_file = CloseMemory;
    io.zerror_file = ErrorMemory;
    io.opaque = &file;

    UnzipHandle zip(unzOpen2_64("", &io));
    if (zip.Get() == _null)
        return IsEmptyPackage(file.mData, size);
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.Get(), &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true;

    bool opened = true;
    try
    {
        std::map<ZPOS64_T, ZPOS64_T> spans;
        std::vector<_byte> bytes;
        char rawName[kNameCapacity];
        int status = unzGoToFirstFile(zip.Get());
        while (status == UNZ_OK)
        {
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(zip.Get(), &info, rawName, sizeof(rawName), _null, 0, _null, 0) != UNZ_OK)
            {
                opened = false;
                break;
            }
            // minizip ends the name with a zero only when it fits.
            WideString text;
            EntryKind kind = EntryKind::kRefused;
            if (info.size_filename < sizeof(rawName))
            {
                const int length = static_cast<int>(info.size_filename);
                const bool whole = std::strlen(rawName) == info.size_filename;
                if (DecodeEntryName(rawName, length, (info.flag & kUtf8NameFlag) != 0, text) && whole)
                    kind = EntryKind::kFile;
            }
            WideString item;
            if (kind == EntryKind::kFile)
                kind = ItemNameOf(text, item);
            if (kind == EntryKind::kRefused)
                Trace(u"[RM] Zip entry name refused : %ls", text.Text());
            else if (kind == EntryKind::kFile)
            {
                if (!ReadEntry(zip.Get(), info, file.mSize, spans, bytes) ||
                    !Write(item.Text(), bytes.data(), static_cast<_dword>(bytes.size()),
                           Md5(bytes.data(), bytes.size())))
                {
                    opened = false;
                    break;
                }
            }
            status = unzGoToNextFile(zip.Get());
        }
        if (opened && status != UNZ_END_OF_LIST_OF_FILE)
            opened = false;
    }
    catch (const std::bad_alloc&)
    {
        opened = false;
    }
    if (!opened)
        MemArchive::Open(_null, 0);
    return opened;
}

bool ZipArchive::OpenPackageFile(const _char* path)
{
    ByteBuffer package;
    if (path == _null || !ReadWholeFile(path, package))
    {
        MemArchive::Open(_null, 0);
        return false;
    }
    return OpenPackage(package.Data(), static_cast<_qword>(package.Size()));
}

} // namespace Nimbo
