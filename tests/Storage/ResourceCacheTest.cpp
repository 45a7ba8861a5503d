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
    EXPECT_EQ(cache.GetHitRatio(), 0.0f);
    cache.Add(3, u"Folder/A.tex", &a);
    cache.Add(3, u"other\\b.tex", &b);
    EXPECT_EQ(cache.Find(3, u"folder\\a.tex"), &a);
    EXPECT_EQ(cache.Find(4, u"folder\\a.tex"), nullptr) << "types are kept apart";
    EXPECT_EQ(cache.Find(3, u"b.tex"), nullptr);
    IResourceManager* manager = GetResourceManager();
    manager->AddSearchFolder(u"Other");
    EXPECT_EQ(cache.Find(3, u"b.tex"), &b);
    manager->Destroy();
    EXPECT_FLOAT_EQ(cache.GetHitRatio(), 2.0f / 4.0f);
    EXPECT_EQ(cache.GetEntryCount(), 2);
    cache.Add(3, u"folder\\a.tex", &b);
    EXPECT_EQ(cache.Find(3, u"folder\\a.tex"), &b) << "overwritten";
    EXPECT_TRUE(cache.Remove(3, u"FOLDER\\A.TEX"));
    EXPECT_FALSE(cache.Remove(3, u"folder\\a.tex"));

    cache.SetEnabled(false);
    cache.Add(1, u"x", &a);
    EXPECT_EQ(cache.Find(3, u"other\\b.tex"), nullptr);
    EXPECT_EQ(cache.GetEntryCount(), 1);

    cache.SetEnabled(true);
    cache.Add(16, u"x", &a);
    cache.Add(-1, u"x", &a);
    EXPECT_EQ(cache.Find(16, u"x"), nullptr);
    EXPECT_EQ(cache.GetEntryCount(), 1);
    EXPECT_NE(log.DebugText().find(u"restype < _MAX_RESCACHE"), std::u16string::npos);
}

TEST(ResourceCacheTest, RegistersInTheEngineContextWhileItLives)
{
    ASSERT_EQ(GetEngineContext().mResourceCache, nullptr);
    {
        ResourceCache first;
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
