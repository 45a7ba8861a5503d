// The resource manager: mounts archives and reads, writes and removes
// resources by name. It owns the storage lock every archive and stream
// shares, the archive list, the search folders, the resource key and the
// live-stream counter. While one exists it is registered in the engine
// context, and scripts load through LoadResource.
#pragma once

#include <vector>

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/Types.h"
#include "Common/WideString.h"
#include "Storage/DataArchive.h"

namespace Nimbo
{

// Only pointers and references to these two classes appear below, so declaring them is enough and
// their headers need not be included here.
class IDataStream;
class StorageCore;

// Called after every successful OpenResource with the canonical name.
using ResourceOpenHook = void (*)(const _char* name, IDataStream* stream);

// Abstract interface; ResourceManager below is the implementation shown, and it overrides each of
// these members.
class IResourceManager
{
public:
    // Ends the object. Both destructors are hidden, protected here and private in ResourceManager,
    // so this is the only way code outside the class can dispose of an instance.
    virtual void Destroy() = 0;
    virtual void SetOpenHook(ResourceOpenHook hook) = 0;
    virtual IDataArchive* CreateDiskArchive(const _char* mountName, const _char* folder) = 0;
    virtual IDataArchive* CreateLayeredHashArchive(const _char* mountName, const _char* newPath, const _char* basePath,
                                                   _dword maxItems, _dword baseOffset, _dword extra) = 0;
    virtual IDataArchive* CreateHashArchive(const _char* mountName, const _char* path, _dword maxItems) = 0;
    virtual IDataArchive* CreateMemArchive(const _char* mountName, const _char* category) = 0;
    // Kept for the slot order; always none.
    virtual IDataArchive* Unused6(const void* first, const void* second) = 0;
    virtual IDataArchive* OpenDiskArchive(const _char* mountName, const _char* folder, const _char* baseFolder,
                                          _dword extra) = 0;
    virtual IDataArchive* OpenLayeredHashArchive(const _char* mountName, const _char* writablePath,
                                                 const _char* basePath, _dword writableBaseOffset, _dword writableExtra,
                                                 _dword baseOffset, _dword baseExtra) = 0;
    virtual IDataArchive* OpenHashArchive(const _char* mountName, const _char* path, bool writable, _dword baseOffset,
                                          _dword extra) = 0;
    virtual IDataArchive* OpenChunkArchive(const _char* mountName, const _char* path, bool writable, _dword value1,
                                           _dword value2) = 0;
    virtual IDataArchive* OpenMemArchive(const _char* mountName, const _char* category, const void* data,
                                         _dword size) = 0;
    virtual IDataArchive* OpenZipArchive(const _char* mountName, const _char* category, const _char* path) = 0;
    virtual IDataArchive* OpenZipArchiveFromMemory(const _char* mountName, const _char* category, const void* data,
                                                   _dword size) = 0;
    virtual int GetArchiveCount() const = 0;
    virtual IDataArchive* GetArchive(int index) const = 0;
    virtual IDataArchive* FindArchive(const _char* category) const = 0;
    virtual bool CopyArchiveItems(IDataArchive* source, IDataArchive* target) = 0;
    virtual bool MoveArchiveItems(IDataArchive* source, IDataArchive* target) = 0;
    // The pointer is taken by reference, so the call is able to change the caller's own variable.
    virtual void CloseArchive(IDataArchive*& archive) = 0;
    virtual void CloseAllArchives() = 0;
    // The buffer is a non-const reference, unlike WriteResourceBuffer's const one, so this call is
    // allowed to change or take over the caller's buffer.
    virtual IDataStream* CreateMemStreamFrom(const _char* name, ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual IDataStream* CreateMemStream(const _char* name, _dword length, const Digest128& digest) = 0;
    virtual IDataStream* OpenResource(const _char* name) = 0;
    virtual IDataStream* AddRef(IDataStream* stream) = 0;
    // Like CloseArchive, this takes the stream pointer by reference, so the caller's variable is
    // open to change by the call.
    virtual bool Release(IDataStream*& stream) = 0;
    virtual bool WriteResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual bool WriteResource(const _char* name, const void* data, _dword length, const Digest128& digest) = 0;
    virtual bool WriteLooseResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual bool WriteLooseResource(const _char* name, const void* data, _dword length, const Digest128& digest) = 0;
    virtual bool RemoveResource(const _char* name) = 0;
    virtual bool GetResourceInfo(const _char* name, _dword* length, Digest128* digest) = 0;
    virtual bool ResourceExists(const _char* name) = 0;
    virtual void ResetMissCount() = 0;
    virtual int GetMissCount() const = 0;
    virtual void SetResourceKey(const _char* key) = 0;
    // Returns a reference rather than a copy, so a caller that needs today's value after a later
    // SetResourceKey should copy it, because the referenced string can change.
    virtual const WideString& GetResourceKey() const = 0;
    virtual bool LoadResourceOrInfo(const _char* name, ByteBuffer& data, ByteBuffer& info, bool decompress) = 0;
    virtual bool LoadResource(const _char* name, ByteBuffer& buffer, bool decompress) = 0;
    virtual bool CopyResource(const _char* source, const _char* target) = 0;
    virtual bool MoveResource(const _char* source, const _char* target) = 0;
    virtual bool CompareResources(const _char* first, const _char* second) = 0;
    virtual int GetSearchFolderCount() const = 0;
    // Returns a copy rather than a reference, unlike GetResourceKey, so the result stays usable
    // after the folder list changes.
    virtual WideString GetSearchFolder(int index) const = 0;
    virtual void AddSearchFolder(const _char* folder) = 0;
    virtual void RemoveSearchFolder(const _char* folder) = 0;
    virtual void ClearSearchFolders() = 0;
    // The sum of every archive's Enumerate result.
    virtual int EnumerateAll(ArchiveEnumCallback callback, void* user1, void* user2) = 0;

protected:
    // The destructor is virtual, so a delete issued from a member still runs ResourceManager's
    // destructor. It is protected, so code holding only the interface cannot delete the object.
    virtual ~IResourceManager() = default;
};

class ResourceManager : public IResourceManager
{
public:
    // The constructor is public but the destructor is private. Outside code therefore cannot keep
    // an instance on the stack or as a static; it must create one with new and end it through
    // Destroy.
    ResourceManager();

    // Each public member below carries override, so callers may hold either the interface or the
    // concrete type and reach the same code.
    void Destroy() override;
    void SetOpenHook(ResourceOpenHook hook) override;
    IDataArchive* CreateDiskArchive(const _char* mountName, const _char* folder) override;
    IDataArchive* CreateLayeredHashArchive(const _char* mountName, const _char* newPath, const _char* basePath,
                                           _dword maxItems, _dword baseOffset, _dword extra) override;
    IDataArchive* CreateHashArchive(const _char* mountName, const _char* path, _dword maxItems) override;
    IDataArchive* CreateMemArchive(const _char* mountName, const _char* category) override;
    // This still has to be defined, because a pure virtual slot left unfilled would make
    // ResourceManager impossible to instantiate.
    IDataArchive* Unused6(const void* first, const void* second) override;
    IDataArchive* OpenDiskArchive(const _char* mountName, const _char* folder, const _char* baseFolder,
                                  _dword extra) override;
    IDataArchive* OpenLayeredHashArchive(const _char* mountName, const _char* writablePath, const _char* basePath,
                                         _dword writableBaseOffset, _dword writableExtra, _dword baseOffset,
                                         _dword baseExtra) override;
    IDataArchive* OpenHashArchive(const _char* mountName, const _char* path, bool writable, _dword baseOffset,
                                  _dword extra) override;
    IDataArchive* OpenChunkArchive(const _char* mountName, const _char* path, bool writable, _dword value1,
                                   _dword value2) override;
    IDataArchive* OpenMemArchive(const _char* mountName, const _char* category, const void* data, _dword size) override;
    IDataArchive* OpenZipArchive(const _char* mountName, const _char* category, const _char* path) override;
    IDataArchive* OpenZipArchiveFromMemory(const _char* mountName, const _char* category, const void* data,
                                           _dword size) override;
    int GetArchiveCount() const override;
    IDataArchive* GetArchive(int index) const override;
    IDataArchive* FindArchive(const _char* category) const override;
    bool CopyArchiveItems(IDataArchive* source, IDataArchive* target) override;
    bool MoveArchiveItems(IDataArchive* source, IDataArchive* target) override;
    void CloseArchive(IDataArchive*& archive) override;
    void CloseAllArchives() override;
    IDataStream* CreateMemStreamFrom(const _char* name, ByteBuffer& buffer, const Digest128& digest) override;
    IDataStream* CreateMemStream(const _char* name, _dword length, const Digest128& digest) override;
    IDataStream* OpenResource(const _char* name) override;
    IDataStream* AddRef(IDataStream* stream) override;
    bool Release(IDataStream*& stream) override;
    bool WriteResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest) override;
    bool WriteResource(const _char* name, const void* data, _dword length, const Digest128& digest) override;
    bool WriteLooseResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest) override;
    bool WriteLooseResource(const _char* name, const void* data, _dword length, const Digest128& digest) override;
    bool RemoveResource(const _char* name) override;
    bool GetResourceInfo(const _char* name, _dword* length, Digest128* digest) override;
    bool ResourceExists(const _char* name) override;
    void ResetMissCount() override;
    int GetMissCount() const override;
    void SetResourceKey(const _char* key) override;
    const WideString& GetResourceKey() const override;
    bool LoadResourceOrInfo(const _char* name, ByteBuffer& data, ByteBuffer& info, bool decompress) override;
    bool LoadResource(const _char* name, ByteBuffer& buffer, bool decompress) override;
    bool CopyResource(const _char* source, const _char* target) override;
    bool MoveResource(const _char* source, const _char* target) override;
    bool CompareResources(const _char* first, const _char* second) override;
    int GetSearchFolderCount() const override;
    WideString GetSearchFolder(int index) const override;
    void AddSearchFolder(const _char* folder) override;
    void RemoveSearchFolder(const _char* folder) override;
    void ClearSearchFolders() override;
    int EnumerateAll(ArchiveEnumCallback callback, void* user1, void* user2) override;

    // The load stack printed when a load fails, outermost first.
    void PushLoadName(const _char* name);
    void PopLoadName();

    // Hands out the shared core by reference, so mCore must already be set. StorageCore forbids
    // copies, so callers cannot take a copy of it and must work on the one lock, counter and key.
    StorageCore& Core()
    {
        return *mCore;
    }

    // Operation codes of the name dispatch.
    enum Op
    {
        // The codes start at 1, so a zero-initialised code matches none of them.
        kOpOpen = 1,
        kOpWrite = 2,
        kOpWriteLoose = 3,
        kOpRemove = 4,
        kOpExists = 5,
        kOpInfo = 6,
    };
    // Declared only here; Dispatch and RunWithFolders take it by reference, so its full definition
    // is not needed in this header.
    struct OpRequest;

private:
    // Private, so code outside the class, even code holding the concrete type, cannot delete a
    // ResourceManager and must call Destroy.
    ~ResourceManager() override;
    IDataArchive* Mount(IDataArchive* archive, bool opened);
    bool Dispatch(const WideString& name, OpRequest& request);
    bool RunWithFolders(IDataArchive* archive, const WideString& name, OpRequest& request);
    bool Transfer(const _char* source, const _char* target, bool move);
    bool TransferItems(IDataArchive* source, IDataArchive* target, bool move);
    void LogLoadFailure(const _char* name);

    struct SearchFolder
    {
        WideString mFolder;
        int mUseCount;
    };

    // StorageCore::Orphan deletes the core at once when no stream is alive. Otherwise it marks the
    // core, and the last stream's destructor deletes it, so a stream released after the manager is
    // gone still finds its lock and counter.
    StorageCore* mCore; // orphaned, not deleted, at destruction
    // Null means no hook. The type is a plain function pointer, so only free functions or lambdas
    // without captures can be installed.
    ResourceOpenHook mOpenHook = _null;
    int mMissCount = 0;
    // These are raw pointers, and nothing in the vector frees an archive, so each one has to be
    // released explicitly.
    std::vector<IDataArchive*> mArchives;
    std::vector<SearchFolder> mSearchFolders;
    // Holds WideString values rather than the callers' pointers, so a pushed name can still be
    // printed after the caller's own string is gone.
    std::vector<WideString> mLoadStack;
};

// The registered manager, created on the first call.
IResourceManager* GetResourceManager();

} // namespace Nimbo
