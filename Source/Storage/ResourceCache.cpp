#include "Storage/ResourceCache.h"

#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Storage/ResourceManager.h"

namespace Nimbo
{

ResourceCache::ResourceCache()
{
    EngineContext& context = GetEngineContext();
    if (context.mResourceCache == _null)
        context.mResourceCache = this;
}

ResourceCache::~ResourceCache()
{
    EngineContext& context = GetEngineContext();
    if (context.mResourceCache == this)
        context.mResourceCache = _null;
}

std::map<WideString, void*>* ResourceCache::Table(int type, bool make)
{
    if (!NIMBO_ASSERT_TEXT(type >= 0 && type < kMaxResourceCacheTypes, u"restype < _MAX_RESCACHE"))
        return _null;
    if (!mUsed[type] && !make)
        return _null;
    mUsed[type] = true;
    return &mTables[type];
}

void* ResourceCache::Find(int type, const _char* name)
{
    if (!mEnabled || name == _null)
        return _null;
    std::map<WideString, void*>* table = Table(type, false);
    ++mLookups;
    if (table == _null)
        return _null;
    const WideString canonical = StringFormatter::CombinePath(u"", name);
    auto found = table->find(canonical);
    if (found == table->end() && canonical.FindChar(u'\\') < 0)
    {
        if (IResourceManager* manager = GetEngineContext().mResourceManager)
        {
            for (int i = manager->GetSearchFolderCount() - 1; i >= 0 && found == table->end(); --i)
                found = table->find(StringFormatter::CombinePath(manager->GetSearchFolder(i).Text(), name));
        }
    }
    if (found == table->end())
        return _null;
    ++mHits;
    return found->second;
}

void ResourceCache::Add(int type, const _char* name, void* value)
{
    if (!mEnabled || name == _null)
        return;
    if (std::map<WideString, void*>* table = Table(type, true))
        (*table)[StringFormatter::CombinePath(u"", name)] = value;
}

bool ResourceCache::Remove(int type, const _char* name)
{
    std::map<WideString, void*>* table = name ? Table(type, false) : _null;
    return table != _null && table->erase(StringFormatter::CombinePath(u"", name)) != 0;
}

int ResourceCache::GetEntryCount() const
{
    std::size_t count = 0;
    for (const auto& table : mTables)
        count += table.size();
    return static_cast<int>(count);
}

float ResourceCache::GetHitRatio() const
{
    return mLookups == 0 ? 0.0f : static_cast<float>(mHits) / static_cast<float>(mLookups);
}

} // namespace Nimbo
