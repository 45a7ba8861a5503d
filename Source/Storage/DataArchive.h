// The archive interface every kind implements, and the shared base with the
// mount name, category, version and read-only flag.
#pragma once

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class IDataStream;
class StorageCore;

enum ArchiveType : int
{
    kDiskArchive = 0,
    kMemArchive = 1,
    kHashArchive = 2,
    kChunkArchive = 3,
    kZipArchive = 5,
};

// Returns false to stop the walk.
using ArchiveEnumCallback = bool (*)(const _char* itemName, void* user1, void* user2);

class IDataArchive
{
public:
    virtual int GetType() const = 0;
    virtual const WideString& GetName() const = 0;
    virtual const WideString& GetCategory() const = 0;
    virtual _dword GetVersion() const = 0;
    virtual void SetVersion(_dword version) = 0;
    virtual bool IsReadOnly() const = 0;
    // A new stream with one reference, or none.
    virtual IDataStream* OpenStream(const _char* name) = 0;
    virtual bool Write(const _char* name, const void* data, _dword length, const Digest128& digest) = 0;
    virtual bool Remove(const _char* name) = 0;
    virtual bool GetInfo(const _char* name, _dword* length, Digest128* digest) = 0;
    virtual bool Exists(const _char* name) = 0;
    // The number of items, or -1 when the callback stopped the walk.
    virtual int Enumerate(ArchiveEnumCallback callback, void* user1, void* user2) = 0;
    virtual void ExportAll(ByteBuffer& buffer) = 0;
    virtual ~IDataArchive() = default;
};

class DataArchive : public IDataArchive
{
public:
    DataArchive(StorageCore* core, const _char* mountName);

    const WideString& GetName() const override
    {
        return mName;
    }
    const WideString& GetCategory() const override
    {
        return mCategory;
    }
    _dword GetVersion() const override
    {
        return mVersion;
    }
    void SetVersion(_dword version) override
    {
        mVersion = version;
    }
    bool IsReadOnly() const override
    {
        return mReadOnly;
    }
    // The package image: for every item that loads with bytes, its name
    // length L (32-bit), L + 1 UTF-16 units, the data length D (32-bit) and
    // D bytes; the whole image then LZMA-compressed. Items are read through
    // the archive's own streams, decompressed.
    void ExportAll(ByteBuffer& buffer) override;

    StorageCore* Core() const
    {
        return mCore;
    }

protected:
    StorageCore* mCore;
    WideString mName;
    WideString mCategory;
    _dword mVersion = 0;
    bool mReadOnly = false;
};

} // namespace Nimbo
