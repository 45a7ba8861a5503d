// Data streams: one named, fixed-length run of bytes in memory, in a loose
// file or inside a pack file. Streams are reference counted; the holder that
// drops the last reference destroys it (the resource manager's Release, or
// ReleaseStream below without a manager). Byte access holds the storage lock.
#pragma once

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/Types.h"
#include "Common/WideString.h"
#include "Platform/File.h"

namespace Nimbo
{

class StorageCore;
class PackFile;

class IDataStream
{
public:
    virtual void SetName(const _char* name) = 0;
    virtual const WideString& GetName() const = 0;
    // The bytes when they lie in memory (memory streams), else none.
    virtual const _byte* GetBuffer() const = 0;
    virtual _dword GetLength() const = 0;
    virtual const Digest128& GetDigest() const = 0;
    // False when out of range or when the file access fails; the destination
    // then holds no defined bytes.
    virtual bool Read(void* destination, _dword size, _dword offset) = 0;
    virtual bool Write(const void* source, _dword size, _dword offset) = 0;
    virtual bool IsCompressed() = 0;
    virtual bool ReadAll(ByteBuffer& buffer, bool decompress) = 0;
    virtual bool WriteAll(ByteBuffer& buffer, bool compress) = 0;
    virtual ~IDataStream() = default;
};

class ReferencedObject
{
public:
    int AddRefCount()
    {
        return ++mReferenceCount;
    }
    // Lowers the count (never below 0) and returns it.
    int ReleaseCount()
    {
        if (mReferenceCount > 0)
            --mReferenceCount;
        return mReferenceCount;
    }
    int ReferenceCount() const
    {
        return mReferenceCount;
    }

private:
    int mReferenceCount = 1;
};

class DataStream : public IDataStream, public ReferencedObject
{
public:
    DataStream(StorageCore* core, const _char* name, _dword length, const Digest128& digest);
    DataStream(StorageCore* core, WideString&& name, _dword length, const Digest128& digest);
    ~DataStream() override;

    void SetName(const _char* name) override;
    const WideString& GetName() const override
    {
        return mName;
    }
    const _byte* GetBuffer() const override
    {
        return _null;
    }
    _dword GetLength() const override
    {
        return mLength;
    }
    const Digest128& GetDigest() const override
    {
        return mDigest;
    }
    bool IsCompressed() override;
    bool ReadAll(ByteBuffer& buffer, bool decompress) override;
    bool WriteAll(ByteBuffer& buffer, bool compress) override;

protected:
    StorageCore* mCore;
    WideString mName;
    _dword mLength;
    Digest128 mDigest;
};

class MemStream : public DataStream
{
public:
    // A buffer of `length` bytes (zeroed); none when 0, then the first Write
    // sizes the stream.
    MemStream(StorageCore* core, const _char* name, _dword length, const Digest128& digest);
    ~MemStream() override;

    const _byte* GetBuffer() const override
    {
        return mBuffer;
    }
    bool Read(void* destination, _dword size, _dword offset) override;
    bool Write(const void* source, _dword size, _dword offset) override;
    // Refills the stream with the buffer's bytes, taking their length.
    bool WriteAll(ByteBuffer& buffer, bool compress) override;

    bool HasBuffer() const
    {
        return mBuffer != _null;
    }

private:
    _byte* mBuffer = _null; // a shared block (AllocateShared)
};

class DiskStream : public DataStream
{
public:
    // Takes the open file over; `file` is left closed. The length is the
    // file's size at this moment.
    DiskStream(StorageCore* core, const _char* name, File& file);

    bool Read(void* destination, _dword size, _dword offset) override;
    bool Write(const void* source, _dword size, _dword offset) override;

private:
    File mFile;
};

class PackStream : public DataStream
{
public:
    // `file` belongs to the archive and must outlive the stream; `base` is the
    // file offset of the data's first byte.
    PackStream(StorageCore* core, const _char* name, PackFile* file, _dword base, _dword length,
               const Digest128& digest);
    PackStream(StorageCore* core, WideString&& name, PackFile* file, _dword base, _dword length,
               const Digest128& digest);

    bool Read(void* destination, _dword size, _dword offset) override;
    bool Write(const void* source, _dword size, _dword offset) override;

private:
    PackFile* mFile;
    _dword mBase;
};

// Without a resource manager: lower the count, destroy at 0, clear the
// pointer; true when the stream was destroyed.
bool ReleaseStream(IDataStream*& stream);
// The count plus one; none gives none.
IDataStream* AddRefStream(IDataStream* stream);

} // namespace Nimbo
