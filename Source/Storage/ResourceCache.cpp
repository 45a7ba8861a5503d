/*
 * Keeps up to 16 per-type hash tables that map a canonical path to an opaque value; a type's table
 * is made on the first Add for it. Every lookup, insert and removal first canonicalizes the name
 * with CombinePath against an empty folder, so different spellings of one path meet in one entry.
 * Find counts lookups and hits for the hit ratio. For a name without a backslash, Find also tries
 * each search folder of the registered resource manager. The first cache constructed registers
 * itself in the engine context, and a cache only ever unregisters itself.
 */
#include "Storage/ResourceCache.h"

#include <new>

#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Storage/ResourceManager.h"

namespace Nimbo
{

ResourceCache::ResourceCache()
{
    EngineContext& context = GetEngineContext();
    // Only the first cache claims the context slot. A later one still works but stays
    // unregistered, and each destructor clears the slot only if the slot still points at itself.
    if (context.mResourceCache == _null)
        context.mResourceCache = this;
}

ResourceCache::~ResourceCache()
{
    EngineContext& context = GetEngineContext();
    if (context.mResourceCache == this)
        context.mResourceCache = _null;
}

ResourceCache::Table* ResourceCache::GetTable(int type, bool make)
{
    // An out-of-range type asserts and yields no table, so Find, Add and Remove do nothing for it.
    if (!NIMBO_ASSERT_TEXT(type >= 0 && type < kMaxResourceCacheTypes, u"restype < _MAX_RESCACHE"))
        return _null;
    std::unique_ptr<Table>& table = mTables[type];
    // Find and Remove pass make=false, so they never allocate. A failed nothrow allocation leaves
    // the slot empty and null comes back, and Add then drops the entry.
    if (!table && make)
        table.reset(new (std::nothrow) Table(397));
    return table.get();
}

void* ResourceCache::Find(int type, const _char* name)
{
    if (!mEnabled || name == _null)
        return _null;
    Table* table = GetTable(type, false);
    // This is counted after the enabled and null checks but before the table check, so a lookup
    // for a type with no entries still lowers the hit ratio.
    ++mLookups;
    if (table == _null)
        return _null;
    const WideString canonical = StringFormatter::CombinePath(u"", name);
    void** found = table->Find(canonical);
    // A bare name is retried joined to each search folder, from the last in the manager's list to
    // the first, and the first match wins.
    if (found == _null && canonical.FindChar(u'\\') < 0)
    {
        if (IResourceManager* manager = GetEngineContext().mResourceManager)
        {
            for (int i = manager->GetSearchFolderCount() - 1; i >= 0 && found == _null; --i)
                found = table->Find(StringFormatter::CombinePath(manager->GetSearchFolder(i).Text(), name));
        }
    }
    if (found == _null)
        return _null;
    ++mHits;
    return *found;
}

void ResourceCache::Add(int type, const _char* name, void* value)
{
    if (!mEnabled || name == _null)
        return;
    Table* table = GetTable(type, true);
    if (table == _null)
        return;
    WideString canonical = StringFormatter::CombinePath(u"", name);
    // An existing entry is overwritten, so each canonical name holds at most one value per type.
    if (void** found = table->Find(canonical))
        *found = value;
    else
        table->Insert(std::move(canonical), value);
}

bool ResourceCache::Remove(int type, const _char* name)
{
    Table* table = name ? GetTable(type, false) : _null;
    return table != _null && table->Remove(StringFormatter::CombinePath(u"", name));
}

int ResourceCache::GetEntryCount() const
{
    int count = 0;
    for (const std::unique_ptr<Table>& table : mTables)
        if (table)
            count += table->Length();
    return count;
}

float ResourceCache::GetHitRatio() const
{
    // For example, 3 hits in 4 lookups gives 0.75.
    return mLookups == 0 ? 0.0f : static_cast<float>(mHits) / static_cast<float>(mLookups);
}

} // namespace Nimbo
