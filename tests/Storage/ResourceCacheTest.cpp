/*
 * Tests a cache of pointers stored per resource type under a name. It checks that names match
 * regardless of case and separator, that bare names are found through the resource manager's
 * search folders, and that the hit ratio is counted. It also covers the enable switch, rejection
 * of out-of-range types, thousands of names sharing buckets, and the cache registering itself in
 * the engine context while it lives.
 */
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Common/EngineContext.h"
#include "Storage/ResourceCache.h"
#include "Storage/ResourceManager.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

TEST(ResourceCacheTest, FindsByCanonicalNameAndThroughSearchFolders)
{
    LogCapture log;
    ResourceCache cache;
    int a = 1, b = 2;
    // Before any lookup the ratio is 0, not a division by zero.
    EXPECT_EQ(cache.GetHitRatio(), 0.0f);
    cache.Add(3, u"Folder/A.tex", &a);
    cache.Add(3, u"other\\b.tex", &b);
    EXPECT_EQ(cache.Find(3, u"folder\\a.tex"), &a);
    EXPECT_EQ(cache.Find(4, u"folder\\a.tex"), nullptr) << "types are kept apart";
    // A bare name is not found while no search folder leads to "other".
    EXPECT_EQ(cache.Find(3, u"b.tex"), nullptr);
    IResourceManager* manager = GetResourceManager();
    manager->AddSearchFolder(u"Other");
    // After "Other" is added as a search folder, "b.tex" is found under "other\b.tex", so the
    // folder's case is folded too.
    EXPECT_EQ(cache.Find(3, u"b.tex"), &b);
    manager->Destroy();
    // Four lookups so far: the two on "folder\a.tex" hit once and miss once (wrong type), and the
    // two on "b.tex" miss then hit, giving 2 / 4.
    EXPECT_FLOAT_EQ(cache.GetHitRatio(), 2.0f / 4.0f);
    EXPECT_EQ(cache.GetEntryCount(), 2);
    cache.Add(3, u"folder\\a.tex", &b);
    EXPECT_EQ(cache.Find(3, u"folder\\a.tex"), &b) << "overwritten";
    EXPECT_TRUE(cache.Remove(3, u"FOLDER\\A.TEX"));
    EXPECT_FALSE(cache.Remove(3, u"folder\\a.tex"));

    // While disabled, Add is ignored and Find returns null even for a stored name. Only
    // "other\b.tex" remains after the removal, hence the count of 1.
    cache.SetEnabled(false);
    cache.Add(1, u"x", &a);
    EXPECT_EQ(cache.Find(3, u"other\\b.tex"), nullptr);
    EXPECT_EQ(cache.GetEntryCount(), 1);

    cache.SetEnabled(true);
    cache.Add(16, u"x", &a);
    // Type 16 and type -1 are both refused and logged, so the count stays 1.
    cache.Add(-1, u"x", &a);
    EXPECT_EQ(cache.Find(16, u"x"), nullptr);
    EXPECT_EQ(cache.GetEntryCount(), 1);
    EXPECT_NE(log.DebugText().find(u"restype < _MAX_RESCACHE"), std::u16string::npos);
}

// Far more names than the table has buckets: every chain keeps its entries
// apart, overwrites and removals meet only their own name.
TEST(ResourceCacheTest, ManyNamesShareBucketsWithoutMixingUp)
{
    ResourceCache cache;
    std::map<std::u16string, std::intptr_t> model;
    // Names run "Pack/Item0" to "Pack/Item2999". Values start at i + 1, so no stored value is
    // null.
    auto name = [](int i) {
        std::u16string text = u"Pack/Item";
        for (char c : std::to_string(i))
            text += static_cast<char16_t>(c);
        return text;
    };
    for (int i = 0; i < 3000; ++i)
    {
        cache.Add(7, name(i).c_str(), reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
        model[name(i)] = i + 1;
    }
    for (int i = 0; i < 3000; i += 3)
    {
        // Every third name is overwritten with a negative value, and every fifth from 1 is then
        // removed, some of them overwritten first (21, for one).
        cache.Add(7, name(i).c_str(), reinterpret_cast<void*>(static_cast<std::intptr_t>(-i - 1)));
        model[name(i)] = -i - 1;
    }
    for (int i = 1; i < 3000; i += 5)
    {
        EXPECT_TRUE(cache.Remove(7, name(i).c_str()));
        model.erase(name(i));
    }
    EXPECT_EQ(cache.GetEntryCount(), static_cast<int>(model.size()));
    for (int i = 0; i < 3000; ++i)
    {
        auto found = model.find(name(i));
        void* expected = found == model.end() ? nullptr : reinterpret_cast<void*>(found->second);
        // Lookups fold case and separators the way names are made canonical.
        std::u16string other = name(i);
        // Index 4 is the '/' after "Pack". Swapping it for '\' and lowercasing the first letter
        // checks that lookups fold both.
        other[4] = u'\\';
        other[0] = u'p';
        ASSERT_EQ(cache.Find(7, other.c_str()), expected) << i;
    }
    EXPECT_EQ(cache.Find(8, name(0).c_str()), nullptr) << "another type has its own table";
}

TEST(ResourceCacheTest, RegistersInTheEngineContextWhileItLives)
{
    ASSERT_EQ(GetEngineContext().mResourceCache, nullptr);
    {
        ResourceCache first;
        // Only the first cache created is registered; the entry returns to null when that cache
        // ends.
        EXPECT_EQ(GetEngineContext().mResourceCache, &first);
        {
            // A second cache leaves the registered one in place.
            ResourceCache second;
            EXPECT_EQ(GetEngineContext().mResourceCache, &first);
        }
        EXPECT_EQ(GetEngineContext().mResourceCache, &first);
    }
    EXPECT_EQ(GetEngineContext().mResourceCache, nullptr);
}

} // namespace
