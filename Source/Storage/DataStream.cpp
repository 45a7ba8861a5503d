/*
 * Implements the item streams. DataStream keeps a lowercased name, length and digest, is counted
 * by its StorageCore, and builds ReadAll and WriteAll on the Read and Write each kind supplies:
 * MemStream over a shared memory block, DiskStream over a file, PackStream over a range of a pack
 * file deciphered on read. Each kind's Read and Write does its copy or file access under the
 * core's lock; ReleaseStream and AddRefStream keep the reference count that decides deletion.
 */
#include "Storage/DataStream.h"

#include <cstring>
#include <utility>

#include "Common/Compression.h"
#include "Storage/PackFile.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

namespace
{
// The range [offset, offset + size) lies within `length`, without overflow.
bool InRange(_dword length, _dword size, _dword offset)
{
    // Summed in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010,
    // over any length, where 32-bit math would give 0x10.
    return static_cast<_qword>(offset) + size <= length;
}
} // namespace

DataStream::DataStream(StorageCore* core, const _char* name, _dword length, const Digest128& digest)
    : mCore(core), mName(name ? name : u""), mLength(length), mDigest(digest)
{
    // Only A-Z: names are compared as the engine folds them, not by locale.
    mName.ToLower();
    // Each stream made with a core is counted here and uncounted in the destructor.
    if (mCore)
        mCore->StreamCreated();
}

DataStream::DataStream(StorageCore* core, WideString&& name, _dword length, const Digest128& digest)
    : mCore(core), mName(std::move(name)), mLength(length), mDigest(digest)
{
    mName.ToLower();
    if (mCore)
        mCore->StreamCreated();
}

DataStream::~DataStream()
{
    if (mCore)
        mCore->StreamDestroyed();
}

void DataStream::SetName(const _char* name)
{
    mName.Assign(name ? name : u"");
}

bool DataStream::IsCompressed()
{
    _byte header[kCompressedHeaderSize];
    // When the header cannot be read, as for a Mem or Pack stream shorter than it, the answer is
    // false.
    if (!Read(header, sizeof(header), 0))
        return false;
    return Nimbo::IsCompressed(header, sizeof(header));
}

bool DataStream::ReadAll(ByteBuffer& buffer, bool decompress)
{
    // Lengths above kMaxAllocation are refused before anything is allocated; a zero length empties
    // the buffer and succeeds.
    if (mLength > kMaxAllocation)
        return false;
    if (mLength == 0)
    {
        buffer.Reset();
        return true;
    }
    // The old bytes are of no use: the caller's own block again when it has
    // the size already, else a fresh one (no copy). The old block is given
    // back only after the new one is taken, so a caller reading item after
    // item into one buffer reuses heap blocks instead of shrinking and
    // growing the heap each time.
    if (static_cast<_dword>(buffer.Size()) != mLength || !buffer.IsOwned())
    {
        ByteBuffer fresh;
        if (!fresh.Allocate(static_cast<int>(mLength)))
            return false;
        fresh.SetSourceName(buffer.SourceName().Text());
        buffer = std::move(fresh);
    }
    if (!Read(buffer.Data(), mLength, 0))
        return false;
    if (decompress && !Decompress(buffer))
        return false;
    return true;
}

bool DataStream::WriteAll(ByteBuffer& buffer, bool compress)
{
    // Compression runs first, so the compressed size is what gets written, always at offset 0; an
    // empty result writes nothing and succeeds.
    if (compress && !Compress(buffer, false))
        return false;
    if (buffer.Size() == 0)
        return true;
    return Write(buffer.Data(), static_cast<_dword>(buffer.Size()), 0);
}

MemStream::MemStream(StorageCore* core, const _char* name, _dword length, const Digest128& digest)
    : DataStream(core, name, length, digest)
{
    if (length > 0)
    {
        // Allocation failure leaves mBuffer null with mLength unchanged, so Read fails until a
        // write allocates.
        mBuffer = static_cast<_byte*>(AllocateShared(length));
        if (mBuffer)
            std::memset(mBuffer, 0, length);
    }
}

MemStream::~MemStream()
{
    ReleaseShared(mBuffer);
}

bool MemStream::Read(void* destination, _dword size, _dword offset)
{
    if (mBuffer == _null || !InRange(mLength, size, offset))
        return false;
    StorageLockGuard guard(mCore->Lock());
    if (size > 0)
        std::memcpy(destination, mBuffer + offset, size);
    return true;
}

bool MemStream::Write(const void* source, _dword size, _dword offset)
{
    StorageLockGuard guard(mCore->Lock());
    // A first write sizes the block to itself: 100 bytes at offset 10 allocates 100, sets length
    // 100, then fails the range check.
    if (mBuffer == _null && size > 0)
    {
        mBuffer = static_cast<_byte*>(AllocateShared(size));
        if (mBuffer)
            mLength = size;
    }
    if (mBuffer == _null || !InRange(mLength, size, offset))
        return false;
    if (size > 0)
        std::memcpy(mBuffer + offset, source, size);
    return true;
}

bool MemStream::WriteAll(ByteBuffer& buffer, bool compress)
{
    StorageLockGuard guard(mCore->Lock());
    if (compress && !Compress(buffer, false))
        return false;
    // The old block goes before the copy is made; if the copy fails the stream is left empty with
    // length 0.
    ReleaseShared(mBuffer);
    mBuffer = _null;
    mLength = 0;
    if (buffer.Size() == 0)
        return true;
    mBuffer = static_cast<_byte*>(AllocateSharedCopy(static_cast<std::size_t>(buffer.Size()), buffer.Data()));
    if (mBuffer == _null)
        return false;
    mLength = static_cast<_dword>(buffer.Size());
    return true;
}

DiskStream::DiskStream(StorageCore* core, const _char* name, File& file)
    : DataStream(core, name, 0, Digest128()), mFile(std::move(file))
{
    const _qword size = mFile.Size();
    // Sizes past 32 bits are clamped: a 5 GiB file reports 0xFFFFFFFF.
    mLength = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<_dword>(size);
}

bool DiskStream::Read(void* destination, _dword size, _dword offset)
{
    // Only the size is capped here; the offset is not checked against mLength, so the seek and
    // read results decide.
    if (size > static_cast<_dword>(kMaxAllocation))
        return false;
    StorageLockGuard guard(mCore->Lock());
    return mFile.Seek(offset) && mFile.Read(destination, static_cast<int>(size));
}

bool DiskStream::Write(const void* source, _dword size, _dword offset)
{
    if (size > static_cast<_dword>(kMaxAllocation))
        return false;
    StorageLockGuard guard(mCore->Lock());
    return mFile.Seek(offset) && mFile.Write(source, static_cast<int>(size));
}

PackStream::PackStream(StorageCore* core, const _char* name, PackFile* file, _dword base, _dword length,
                       const Digest128& digest)
    : DataStream(core, name, length, digest), mFile(file), mBase(base)
{
}

PackStream::PackStream(StorageCore* core, WideString&& name, PackFile* file, _dword base, _dword length,
                       const Digest128& digest)
    : DataStream(core, std::move(name), length, digest), mFile(file), mBase(base)
{
}

bool PackStream::Read(void* destination, _dword size, _dword offset)
{
    if (!InRange(mLength, size, offset) || size > static_cast<_dword>(kMaxAllocation))
        return false;
    StorageLockGuard guard(mCore->Lock());
    // Base plus offset is formed in 64 bits, so base 0xFFFFFF00 with offset 0x200 lands past 4 GiB
    // instead of wrapping.
    if (!mFile->Seek(static_cast<_qword>(mBase) + offset) || !mFile->Read(destination, static_cast<int>(size)))
        return false;
    // The cipher is given the item-relative offset; Write stores bytes as handed in, with no
    // cipher step.
    mCore->ApplyCipher(destination, size, offset);
    return true;
}

bool PackStream::Write(const void* source, _dword size, _dword offset)
{
    if (!InRange(mLength, size, offset) || size > static_cast<_dword>(kMaxAllocation))
        return false;
    StorageLockGuard guard(mCore->Lock());
    return mFile->Seek(static_cast<_qword>(mBase) + offset) && mFile->Write(source, static_cast<int>(size));
}

bool ReleaseStream(IDataStream*& stream)
{
    if (stream == _null)
        return false;
    DataStream* data = static_cast<DataStream*>(stream);
    // The caller's pointer is cleared whether or not this was the last reference; true means the
    // stream was deleted.
    stream = _null;
    if (data->ReleaseCount() == 0)
    {
        delete data;
        return true;
    }
    return false;
}

IDataStream* AddRefStream(IDataStream* stream)
{
    if (stream)
        static_cast<DataStream*>(stream)->AddRefCount();
    return stream;
}

} // namespace Nimbo
