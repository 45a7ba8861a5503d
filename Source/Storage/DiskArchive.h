// Loose files under a writable folder, with an optional read-only base
// folder below it. A base file removed through the archive is remembered in
// the deleted-name set, saved as "nimbo3d.deleted" in the writable folder, so
// it stays hidden across reopening.
#pragma once

#include <set>

#include "Storage/DataArchive.h"

namespace Nimbo
{

class DiskArchive : public DataArchive
{
public:
    DiskArchive(StorageCore* core, const _char* mountName);

    // The writable folder is created when missing (an empty folder means
    // the current folder, and names are then plain file paths). False when
    // the folder cannot be created.
    bool Create(const _char* folder);
    // Over a writable folder and a read-only base folder (may be empty);
    // loads the deleted-name set.
    bool Open(const _char* folder, const _char* baseFolder);

    int GetType() const override
    {
        return kDiskArchive;
    }
    IDataStream* OpenStream(const _char* name) override;
    bool Write(const _char* name, const void* data, _dword length, const Digest128& digest) override;
    bool Remove(const _char* name) override;
    // The file's length; the MD5 of its bytes when *digest is all zero.
    bool GetInfo(const _char* name, _dword* length, Digest128* digest) override;
    bool Exists(const _char* name) override;
    int Enumerate(ArchiveEnumCallback callback, void* user1, void* user2) override;

    const WideString& GetFolder() const
    {
        return mFolder;
    }
    const WideString& GetBaseFolder() const
    {
        return mBaseFolder;
    }
    bool IsDeleted(const _char* name) const;

private:
    // The canonical item name; false for names that would leave the folder
    // (absolute names, ".." components) when the archive has a folder.
    bool ItemName(const _char* name, WideString& item) const;
    WideString PathIn(const WideString& folder, const WideString& item) const;
    bool LoadDeleted();
    bool SaveDeleted() const;
    WideString DeletedListPath() const;

    WideString mFolder;
    WideString mBaseFolder;
    std::set<WideString> mDeleted;
};

} // namespace Nimbo
