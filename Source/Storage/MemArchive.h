// Resources held in memory, created empty or opened from a package image in
// the form ExportAll writes.
#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "Storage/DataArchive.h"

namespace Nimbo
{

class MemArchive : public DataArchive
{
public:
    MemArchive(StorageCore* core, const _char* mountName, const _char* category);

    // Adds every entry of the image (compressed or not) with Write. The image
    // is checked entry by entry against its real size; a malformed image
    // leaves the archive empty and gives false.
    bool Open(const void* data, _dword size);

    int GetType() const override
    {
        return kMemArchive;
    }
    IDataStream* OpenStream(const _char* name) override;
    bool Write(const _char* name, const void* data, _dword length, const Digest128& digest) override;
    bool Remove(const _char* name) override;
    bool GetInfo(const _char* name, _dword* length, Digest128* digest) override;
    bool Exists(const _char* name) override;
    int Enumerate(ArchiveEnumCallback callback, void* user1, void* user2) override;

    int GetItemCount() const
    {
        return static_cast<int>(mItems.size());
    }

private:
    struct Item
    {
        WideString mName; // canonical
        std::vector<_byte> mBytes;
        Digest128 mDigest;
    };
    Item* Find(const _char* name, WideString* canonical = _null);
    void Clear();

    std::list<Item> mItems; // in order of first writing
    // Canonical name -> item, so that filling a large archive stays linear.
    std::unordered_map<std::u16string, std::list<Item>::iterator> mIndex;
};

} // namespace Nimbo
