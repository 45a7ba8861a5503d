// A per-type memory of name-to-value entries for up to 16 resource types,
// looked up by canonical name and, for bare names, through the resource
// manager's search folders.
#pragma once

#include <memory>

#include "Common/Hash.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

constexpr int kMaxResourceCacheTypes = 16;

class IResourceCache
{
public:
    virtual ~IResourceCache() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    // The value, or 0 (also when disabled).
    virtual void* Find(int type, const _char* name) = 0;
    virtual void Add(int type, const _char* name, void* value) = 0;
    virtual bool Remove(int type, const _char* name) = 0;
    virtual int GetEntryCount() const = 0;
    // Hits over lookups; 0 before the first lookup.
    virtual float GetHitRatio() const = 0;
};

class ResourceCache : public IResourceCache
{
public:
    // Registers itself in the engine context (when no cache is registered) and
    // clears that entry again when destroyed.
    ResourceCache();
    ~ResourceCache() override;
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;

    void SetEnabled(bool enabled) override
    {
        mEnabled = enabled;
    }
    bool IsEnabled() const override
    {
        return mEnabled;
    }
    void* Find(int type, const _char* name) override;
    void Add(int type, const _char* name, void* value) override;
    bool Remove(int type, const _char* name) override;
    int GetEntryCount() const override;
    float GetHitRatio() const override;

private:
    using Table = Hash<WideString, void*>;
    // The type's table; made on first use when `make` is set, else none
    // until then.
    Table* GetTable(int type, bool make);

    bool mEnabled = true;
    _dword mLookups = 0;
    _dword mHits = 0;
    // Canonical name to value, 397 buckets, one per type.
    std::unique_ptr<Table> mTables[kMaxResourceCacheTypes];
};

} // namespace Nimbo
