// The walkable-surface cache: reuse before collection, deletion on the
// second pass, keys equal by ids, states, and entries that still have users.
#include "shared/mv/collision/wscache.h"

#include "shared/mv/util/errorreport.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Morvane;

namespace {

WalkableSurfaceKey Key(std::uint64_t entity, std::uint32_t nameId, const char* name = "deck")
{
    WalkableSurfaceKey k;
    k.entityId = entity;
    k.nameId = nameId;
    k.name = name;
    return k;
}

WalkableSurfaceCache::WsHolder* Holder()
{
    auto* h = new WalkableSurfaceCache::WsHolder;
    h->surface = new WalkableSurface;
    return h;
}

}  // namespace

TEST(WalkableSurfaceCache, ReleasedSurfacesAreReusedUntilTheSecondPass)
{
    WalkableSurfaceCache cache;
    const WalkableSurfaceKey k = Key(0x100000002ull, 7);
    WalkableSurfaceCache::WsHolder* h = Holder();
    cache.AddWs(k, h);
    EXPECT_EQ(cache.ReleaseWs(k), 0);
    // Asked for again before a pass: the same surface, one user.
    EXPECT_EQ(cache.AcquireWs(k), h);
    std::int32_t table = 9, count = 9;
    EXPECT_TRUE(cache.GetWsState(k, table, count));
    EXPECT_EQ(table, 0);
    EXPECT_EQ(count, 1);

    // Released and collected twice at interval 0: kept by the first pass,
    // deleted by the second (ASan sees the surface freed exactly once).
    EXPECT_EQ(cache.ReleaseWs(k), 0);
    cache.CollectReleased();
    EXPECT_FALSE(cache.GetWsState(k, table, count));
    EXPECT_EQ(table, 2);
    EXPECT_TRUE(cache.HasWs(k));
    cache.CollectReleased();
    EXPECT_FALSE(cache.HasWs(k));
    EXPECT_EQ(cache.AcquireWs(k), nullptr);
}

TEST(WalkableSurfaceCache, StatesAndKeys)
{
    WalkableSurfaceCache cache;
    const WalkableSurfaceKey k = Key(5, 1);
    struct Step {
        const char* name;
        void (*act)(WalkableSurfaceCache&, const WalkableSurfaceKey&);
        bool inUse;
        std::int32_t table, count;
    };
    const Step steps[] = {
        {"nowhere", [](WalkableSurfaceCache&, const WalkableSurfaceKey&) {}, false, -1, 0},
        {"added", [](WalkableSurfaceCache& c, const WalkableSurfaceKey& key) { c.AddWs(key, Holder()); }, true, 0, 1},
        {"acquired", [](WalkableSurfaceCache& c, const WalkableSurfaceKey& key) { c.AcquireWs(key); }, true, 0, 2},
        {"released twice",
         [](WalkableSurfaceCache& c, const WalkableSurfaceKey& key) {
             c.ReleaseWs(key);
             c.ReleaseWs(key);
         },
         false, 1, 0},
        {"collected", [](WalkableSurfaceCache& c, const WalkableSurfaceKey&) { c.CollectReleased(); }, false, 2, 0},
        // A new surface for the key while the old one waits.
        {"added again", [](WalkableSurfaceCache& c, const WalkableSurfaceKey& key) { c.AddWs(key, Holder()); }, true,
         -2, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act(cache, k);
        std::int32_t table = 9, count = 9;
        EXPECT_EQ(cache.GetWsState(k, table, count), s.inUse);
        EXPECT_EQ(table, s.table);
        EXPECT_EQ(count, s.count);
    }
    // The name text is not part of the key.
    EXPECT_TRUE(cache.HasWs(Key(5, 1, "other text")));
    EXPECT_FALSE(cache.HasWs(Key(5, 2)));
    EXPECT_FALSE(cache.HasWs(Key(6, 1)));
}

TEST(WalkableSurfaceCache, ReleasesThatDoNotMatchAUser)
{
    mvtest::GameReports capture;
    WalkableSurfaceCache cache;
    const WalkableSurfaceKey k = Key(5, 1);
    // Unknown: nothing is touched.
    EXPECT_EQ(cache.ReleaseWs(k), -1);
    EXPECT_FALSE(cache.HasWs(k));
    EXPECT_TRUE(capture.Empty());
    // Below zero is reported and stays in use.
    cache.AddWs(k, Holder());
    auto& ref = cache.GetInUseTable().at(k);
    ref.refCount = 0;
    EXPECT_EQ(cache.ReleaseWs(k), -1);
    ASSERT_EQ(capture.list.size(), 1u);
    EXPECT_EQ(capture.list[0].message, "Called ReleaseWs() with remaining refcount [-1]");
    std::int32_t table = 9, count = 9;
    EXPECT_TRUE(cache.GetWsState(k, table, count));
    EXPECT_EQ(count, -1);
}

TEST(WalkableSurfaceCache, AnExpiringEntryWithUsersIsKept)
{
    mvtest::GameReports capture;
    WalkableSurfaceCache cache;
    const WalkableSurfaceKey k = Key(9, 3, "hull");
    WalkableSurfaceCache::WsHolder* h = Holder();
    cache.AddWs(k, h);
    cache.ReleaseWs(k);
    cache.CollectReleased();
    // A user the cache was not told about.
    cache.GetExpiringTable().at(k).refCount = 2;
    cache.CollectReleased();
    ASSERT_EQ(capture.list.size(), 1u);
    EXPECT_EQ(capture.list[0].message, "Attempted DELETE of WalkableSurface for entity [9:hull] with RefCount of [2]");
    // Not lost: back in use with its surface, which the cache still frees.
    std::int32_t table = 9, count = 9;
    EXPECT_TRUE(cache.GetWsState(k, table, count));
    EXPECT_EQ(table, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cache.AcquireWs(k), h);
}

TEST(WalkableSurfaceCache, ASurfaceAddedAgainWhileItsOldOneWaits)
{
    // The old surface waits in the released table when a new one is added
    // for the key; releasing the new one meets the old: the old goes then
    // (LeakSanitizer sees it lost otherwise), the new one waits its turn.
    WalkableSurfaceCache cache;
    const WalkableSurfaceKey k = Key(3, 4);
    cache.AddWs(k, Holder());
    cache.ReleaseWs(k);
    WalkableSurfaceCache::WsHolder* fresh = Holder();
    cache.AddWs(k, fresh);
    std::int32_t table = 9, count = 9;
    EXPECT_TRUE(cache.GetWsState(k, table, count));
    EXPECT_EQ(table, -2);
    EXPECT_EQ(cache.ReleaseWs(k), 0);
    EXPECT_FALSE(cache.GetWsState(k, table, count));
    EXPECT_EQ(table, 1);
    EXPECT_EQ(cache.AcquireWs(k), fresh);
    cache.ReleaseWs(k);
    cache.CollectReleased();
    cache.CollectReleased();
    EXPECT_FALSE(cache.HasWs(k));
}
